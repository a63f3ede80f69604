/*
 * Shows an entry by turning its path into a percent-encoded URI and sending that over the session
 * bus as an asynchronous ShowItems call. The URI of the entry's folder is worked out first,
 * because both fallbacks need it: at once when the bus is not connected, or later in the watcher's
 * handler when the reply is an error. A row is first resolved to its on-disk path and then takes
 * the same route.
 */
#include "results/ui/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <optional>

#include "results/ResultRows.h"

namespace results {
namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");
constexpr int kCallTimeoutMs = 10000;

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The folder that holds the entry, with its trailing "/".
std::string_view FolderOf(std::string_view path) {
  // For "/a/b.txt" the last slash is at 2, so the first 3 bytes, "/a/", are kept; "/b" gives "/".
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "./";
  return path.substr(0, slash + 1);
}

void OpenFolder(const FolderOpener& openFolder, const QString& uri) {
  const QUrl url = QUrl::fromEncoded(uri.toLatin1(), QUrl::StrictMode);
  if (openFolder)
    openFolder(url);
  else
    QDesktopServices::openUrl(url);
}

}  // namespace

QString FileUri(std::string_view diskPath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString uri = QStringLiteral("file://");
  uri.reserve(uri.size() + static_cast<qsizetype>(diskPath.size()) * 3);
  for (char ch : diskPath) {
    // Where char is signed, a byte such as 0xE4 would be negative and c >> 4 would index outside
    // kHex; as 228 it gives 14 and 4, written "%E4".
    const unsigned char c = static_cast<unsigned char>(ch);
    if (Unreserved(c) || c == '/') {
      uri.append(QLatin1Char(ch));
    } else {
      uri.append(QLatin1Char('%'));
      uri.append(QLatin1Char(kHex[c >> 4]));
      uri.append(QLatin1Char(kHex[c & 0xF]));
    }
  }
  return uri;
}

void ShowInFileManager(const std::string& diskPath, FolderOpener openFolder) {
  const QString folderUri = FileUri(FolderOf(diskPath));
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    OpenFolder(openFolder, folderUri);
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("ShowItems"));
  call << QStringList{FileUri(diskPath)} << QString();
  auto* watcher =
      new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), QCoreApplication::instance());
  // The handler runs after this function has returned, so it holds its own URI and opener. A call
  // unanswered for 10 seconds also finishes as an error.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, folderUri, openFolder = std::move(openFolder)] {
                     if (watcher->isError()) OpenFolder(openFolder, folderUri);
                     watcher->deleteLater();
                   });
}

void ShowRowInFileManager(const RowStore& rows, std::size_t row, FolderOpener openFolder) {
  if (row >= rows.size()) return;
  const std::optional<std::string> path = rows.DiskPath(row);
  if (!path) return;
  ShowInFileManager(*path, std::move(openFolder));
}

}  // namespace results
