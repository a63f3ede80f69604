#include "results/ui/ShellIcons.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStringList>
#include <algorithm>

#include "results/ui/ImageList.h"

namespace results {
namespace {

const QString kIconRoot = QStringLiteral("/usr/share/icons");

bool ThemeUsable() {
  return !QIcon::themeName().isEmpty() && (QIcon::hasThemeIcon(QStringLiteral("text-x-generic")) ||
                                           QIcon::hasThemeIcon(QStringLiteral("folder")));
}

// The device pixel ratios to draw icons for: 1, 2 and every screen's own.
std::vector<qreal> Ratios() {
  std::vector<qreal> ratios{1.0, 2.0};
  for (const QScreen* screen : QGuiApplication::screens())
    if (std::find(ratios.begin(), ratios.end(), screen->devicePixelRatio()) == ratios.end())
      ratios.push_back(screen->devicePixelRatio());
  return ratios;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The suffix of a name: the bytes after its last ".", empty when there is
// no "." or nothing after it. Suffixes are told apart with the ASCII letters
// "A" to "Z" lowered (the name is UTF-8 or arbitrary bytes).
std::string_view SuffixOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

std::uint64_t LoweredHash(std::string_view suffix) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : suffix) {
    h ^= static_cast<unsigned char>(Lower(c));
    h *= 1099511628211ull;
  }
  return h;
}

bool SameLowered(std::string_view suffix, std::string_view lowered) {
  if (suffix.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (Lower(suffix[i]) != lowered[i]) return false;
  return true;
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
  kinds_.clear();
  table_.clear();
  byIconName_.clear();
  folder_ = noSuffix_ = QIcon();
  haveFolder_ = haveNoSuffix_ = false;
  last_ = nullptr;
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
      // One fixed copy per icon name, 16 x 16 drawn by the theme at each
      // ratio a screen asks for (1, 2 and those of the screens present), so
      // that no row's icon is scaled up; every row that shows it shares these
      // pixels.
      const QIcon themed = QIcon::fromTheme(name);
      for (const qreal ratio : Ratios()) {
        const QPixmap drawn = themed.pixmap(ImageList::kImageSize, ratio);
        if (!drawn.isNull() && !icon.availableSizes().contains(drawn.size())) icon.addPixmap(drawn);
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
  const std::string_view suffix = SuffixOf(diskName);
  if (suffix.empty()) {
    if (!haveNoSuffix_) {
      // Without a suffix the name tells nothing: one entry for all of them,
      // the type of unknown content.
      noSuffix_ = ThemeIcon(mime_.mimeTypeForName(QStringLiteral("application/octet-stream")),
                            QStringLiteral("text-x-generic"));
      haveNoSuffix_ = true;
    }
    return noSuffix_;
  }
  return KindOf(suffix).icon;
}

// Rows come in the order of names, so neighbours seldom share a suffix: the
// look-up is on the hot path of every listed row, hence one pass over the
// suffix that lowers and hashes it, and a flat table.
const ShellIcons::Kind& ShellIcons::KindOf(std::string_view suffix) {
  const std::uint64_t hash = LoweredHash(suffix);
  if (last_ && last_->hash == hash && SameLowered(suffix, last_->suffix)) return *last_;
  const Kind* kind = Find(suffix, hash);
  if (!kind) {
    Kind made;
    made.hash = hash;
    for (char c : suffix) made.suffix.push_back(Lower(c));
    const QMimeType type = mime_.mimeTypeForFile(
        QStringLiteral("x.") +
            QString::fromUtf8(made.suffix.data(), static_cast<qsizetype>(made.suffix.size())),
        QMimeDatabase::MatchExtension);
    made.icon = ThemeIcon(type, QStringLiteral("text-x-generic"));
    kinds_.push_back(std::move(made));
    Insert(kinds_.size() - 1);
    kind = &kinds_.back();
  }
  last_ = kind;
  return *kind;
}

const ShellIcons::Kind* ShellIcons::Find(std::string_view suffix, std::uint64_t hash) const {
  if (table_.empty()) return nullptr;
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::int32_t at = table_[i];
    if (at < 0) return nullptr;
    const Kind& k = kinds_[static_cast<std::size_t>(at)];
    if (k.hash == hash && SameLowered(suffix, k.suffix)) return &k;
  }
}

void ShellIcons::Insert(std::size_t kind) {
  if (2 * kinds_.size() > table_.size()) {
    std::size_t size = 64;
    while (size < 4 * kinds_.size()) size *= 2;
    table_.assign(size, -1);
    for (std::size_t k = 0; k + 1 < kinds_.size(); ++k) Insert(k);
  }
  const std::size_t mask = table_.size() - 1;
  std::size_t i = kinds_[kind].hash & mask;
  while (table_[i] >= 0) i = (i + 1) & mask;
  table_[i] = static_cast<std::int32_t>(kind);
}

ShellIcons& SharedShellIcons() {
  static ShellIcons* const icons = new ShellIcons;
  return *icons;
}

}  // namespace results
