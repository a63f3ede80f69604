// Showing an entry in the desktop's file manager: the file manager is asked
// over the session bus to open the entry's folder with the entry selected;
// where no file manager answers, the entry's folder is opened with the
// desktop's default handler. No command line is ever put together from a
// path.
#pragma once

#include <QString>
#include <QUrl>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace results {

class RowStore;

// "file://" followed by the exact on-disk path, every byte outside the
// unreserved characters (letters, digits, "-", ".", "_", "~") and "/"
// written as "%" and two upper-case hex digits.
QString FileUri(std::string_view diskPath);

// Opens a folder when the file manager cannot be asked; the default is
// QDesktopServices::openUrl.
using FolderOpener = std::function<void(const QUrl& folder)>;

// Asks org.freedesktop.FileManager1 on the session bus to show the entry at
// diskPath (ShowItems with its URI and an empty start-up id). The call does
// not wait: the answer comes back through the event loop, and when there is
// no session bus, no such service or the call fails, the entry's folder is
// opened with openFolder instead. Nothing is reported.
void ShowInFileManager(const std::string& diskPath, FolderOpener openFolder = {});

// "打开所在位置" for one row: its exact path, as every file operation on the
// row uses it. A row without an exact path (an edited name with no on-disk
// form) shows nothing.
void ShowRowInFileManager(const RowStore& rows, std::size_t row, FolderOpener openFolder = {});

}  // namespace results
