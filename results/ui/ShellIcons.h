// Small icons of the listed entries, from the name alone: the icon of the
// entry's MIME type as the desktop's icon theme draws it at 16 x 16. No file
// is opened or examined, so a million rows cost a million look-ups in a small
// cache and nothing else.
#pragma once

#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QString>
#include <string>
#include <string_view>
#include <unordered_map>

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
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  QIcon ThemeIcon(const QMimeType& type, const QString& lastResort);

  QMimeDatabase mime_;
  std::unordered_map<std::string, QIcon, Hash, std::equal_to<>> bySuffix_;  // lower-cased suffix
  QHash<QString, QIcon> byIconName_;
  QIcon folder_;
  bool haveFolder_ = false;
  QIcon noSuffix_;
  bool haveNoSuffix_ = false;
  std::string lastSuffix_;
  const QIcon* lastIcon_ = nullptr;
  std::string key_;  // scratch
};

// The process's shared cache (UI thread only; it lives until the process
// ends, so that no icon outlives the application object's clean-up).
ShellIcons& SharedShellIcons();

}  // namespace results
