// The program's application object. Every handler of the window reports its
// own errors; this is only the backstop for an error that escapes anyway, so
// that it is shown in the error box rather than ending the program.
#pragma once

#include <QApplication>

namespace app {

class Application : public QApplication {
  Q_OBJECT
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace app
