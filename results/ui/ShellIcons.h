// Small icons of the listed entries, from the name alone: the icon of the
// entry's MIME type as the desktop's icon theme draws it at 16 x 16 (at the
// screens' device pixel ratios, from the theme's scalable icons where it
// has them). No file
// is opened or examined, so a million rows cost a million look-ups in a small
// cache and nothing else.
#pragma once

#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QString>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace results {

// Makes sure that icons can be looked up by theme name: when the platform
// names no usable icon theme (the offscreen platform, a bare window manager),
// the icons under /usr/share/icons are used, Adwaita first, else hicolor.
// Called once at start-up, after the application object exists.
void EnsureIconTheme();

class ShellIcons {
 public:
  // diskName: the entry's exact on-disk name (no folder part). A folder gets
  // the icon of inode/directory; a file the icon of the MIME type its suffix
  // gives (names without a suffix share one entry). A null icon when the
  // theme has none. Icons of the same kind are the same QIcon object.
  const QIcon& SmallIcon(std::string_view diskName, bool isFolder);

  // Forgets every cached icon (after a change of the icon theme).
  void Reset();

 private:
  // A suffix seen before: as lower-cased bytes, with its hash.
  struct Kind {
    std::uint64_t hash = 0;
    std::string suffix;
    QIcon icon;
  };
  QIcon ThemeIcon(const QMimeType& type, const QString& lastResort);
  // The kind of the suffix (as it stands in the name), made on first sight.
  const Kind& KindOf(std::string_view suffix);
  const Kind* Find(std::string_view suffix, std::uint64_t hash) const;
  void Insert(std::size_t kind);

  QMimeDatabase mime_;
  // The kinds, each at a fixed address, and an open-addressing table of
  // their positions (a power of two in size, at most half full; -1: empty).
  std::deque<Kind> kinds_;
  std::vector<std::int32_t> table_;
  QHash<QString, QIcon> byIconName_;
  QIcon folder_;
  bool haveFolder_ = false;
  QIcon noSuffix_;
  bool haveNoSuffix_ = false;
  const Kind* last_ = nullptr;
};

// The process's shared cache (UI thread only; it lives until the process
// ends, so that no icon outlives the application object's clean-up).
ShellIcons& SharedShellIcons();

}  // namespace results
