#include "results/ui/ShellIcons.h"

#include <QFileInfo>
#include <QPixmap>
#include <QStringList>

#include "results/ui/ImageList.h"

namespace results {
namespace {

const QString kIconRoot = QStringLiteral("/usr/share/icons");

bool ThemeUsable() {
  return !QIcon::themeName().isEmpty() && (QIcon::hasThemeIcon(QStringLiteral("text-x-generic")) ||
                                           QIcon::hasThemeIcon(QStringLiteral("folder")));
}

// The suffix of a name, lower-cased (ASCII letters only: the name is UTF-8
// or arbitrary bytes): the bytes after its last ".", empty when there is no
// "." or nothing after it.
void LowerSuffix(std::string_view name, std::string& out) {
  out.clear();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return;
  for (char c : name.substr(dot + 1))
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

}  // namespace

void EnsureIconTheme() {
  if (ThemeUsable()) return;
  QStringList paths = QIcon::themeSearchPaths();
  if (!paths.contains(kIconRoot)) {
    paths.append(kIconRoot);
    QIcon::setThemeSearchPaths(paths);
  }
  if (ThemeUsable()) return;
  for (const char* name : {"Adwaita", "hicolor"}) {
    if (!QFileInfo::exists(kIconRoot + QLatin1Char('/') + QLatin1String(name) +
                           QStringLiteral("/index.theme")))
      continue;
    QIcon::setThemeName(QLatin1String(name));
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    break;
  }
  SharedShellIcons().Reset();
}

void ShellIcons::Reset() {
  bySuffix_.clear();
  byIconName_.clear();
  folder_ = noSuffix_ = QIcon();
  haveFolder_ = haveNoSuffix_ = false;
  lastSuffix_.clear();
  lastIcon_ = nullptr;
}

QIcon ShellIcons::ThemeIcon(const QMimeType& type, const QString& lastResort) {
  for (const QString& name : {type.iconName(), type.genericIconName(), lastResort}) {
    if (name.isEmpty()) continue;
    const auto known = byIconName_.constFind(name);
    if (known != byIconName_.constEnd()) {
      if (!known->isNull()) return *known;
      continue;
    }
    QIcon icon;
    if (QIcon::hasThemeIcon(name)) {
      // One fixed copy per icon name, 16 x 16 and its double for dense
      // screens; every row that shows it shares these pixels.
      const QIcon themed = QIcon::fromTheme(name);
      const QPixmap small = themed.pixmap(ImageList::kImageSize, 1.0);
      if (!small.isNull()) {
        icon.addPixmap(small);
        const QPixmap dense = themed.pixmap(ImageList::kImageSize, 2.0);
        if (!dense.isNull() && dense.size() != small.size()) icon.addPixmap(dense);
      }
    }
    byIconName_.insert(name, icon);
    if (!icon.isNull()) return icon;
  }
  return {};
}

const QIcon& ShellIcons::SmallIcon(std::string_view diskName, bool isFolder) {
  if (isFolder) {
    if (!haveFolder_) {
      folder_ = ThemeIcon(mime_.mimeTypeForName(QStringLiteral("inode/directory")), QStringLiteral("folder"));
      haveFolder_ = true;
    }
    return folder_;
  }
  LowerSuffix(diskName, key_);
  if (key_.empty()) {
    if (!haveNoSuffix_) {
      // Without a suffix the name tells nothing: one entry for all of them,
      // the type of unknown content.
      noSuffix_ = ThemeIcon(mime_.mimeTypeForName(QStringLiteral("application/octet-stream")),
                            QStringLiteral("text-x-generic"));
      haveNoSuffix_ = true;
    }
    return noSuffix_;
  }
  if (lastIcon_ && key_ == lastSuffix_) return *lastIcon_;
  auto it = bySuffix_.find(std::string_view(key_));
  if (it == bySuffix_.end()) {
    const QMimeType type = mime_.mimeTypeForFile(
        QStringLiteral("x.") + QString::fromUtf8(key_.data(), static_cast<qsizetype>(key_.size())),
        QMimeDatabase::MatchExtension);
    it = bySuffix_.emplace(key_, ThemeIcon(type, QStringLiteral("text-x-generic"))).first;
  }
  lastSuffix_ = key_;
  lastIcon_ = &it->second;
  return it->second;
}

ShellIcons& SharedShellIcons() {
  static ShellIcons* const icons = new ShellIcons;
  return *icons;
}

}  // namespace results
