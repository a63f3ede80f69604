#include "app/ui/Application.h"

#include <exception>

#include "app/ui/Guard.h"

namespace app {

namespace {

QtMessageHandler gPreviousHandler = nullptr;

// Qt 6.4 warns "QAccessibleTable::child: Invalid index" when a screen reader
// asks a list for a cell that the list's model no longer has, which happens
// as a matter of course while the folder chooser reads a folder (its model
// fills and empties on a thread of its own between the reader's questions);
// Qt 6.8's bridge warns "Could not find accessible on path" when the reader
// asks about such a cell after it is gone. The reader just gets no cell and
// asks again; the warning says nothing to the user, so it is not printed.
// Every other message is.
bool ReaderAskedForWhatIsGone(const QMessageLogContext& context, const QString& message) {
  return message.startsWith(QLatin1String("QAccessibleTable::child: Invalid index")) ||
         (context.category && qstrcmp(context.category, "qt.accessibility.atspi") == 0 &&
          message.startsWith(QLatin1String("Could not find accessible on path")));
}

void FilterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && ReaderAskedForWhatIsGone(context, message)) return;
  if (gPreviousHandler) gPreviousHandler(type, context, message);
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setDesktopFileName(QStringLiteral("files-search"));
  gPreviousHandler = qInstallMessageHandler(&FilterMessages);
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    guard::ShowError(activeWindow(), guard::MessageOf(e));
  } catch (...) {
    guard::ShowError(activeWindow(), QStringLiteral("Unknown error"));
  }
  return false;
}

}  // namespace app
