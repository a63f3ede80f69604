#include "app/ui/Application.h"

#include <exception>

#include "app/ui/Guard.h"

namespace app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setDesktopFileName(QStringLiteral("files-search"));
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
