// Answers the next modal dialog from outside, as a user would, and records
// what it showed.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>

// Readable texts in test messages.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '[';
  for (int i = 0; i < l.size(); ++i) *os << (i ? ", " : "") << '"' << l[i].toStdString() << '"';
  *os << ']';
}

class QWidget;

namespace testing_support {

struct SeenDialog {
  bool seen = false;
  QString title, text;
  int icon = -1;  // QMessageBox::Icon
  QMessageBox::StandardButtons buttons;
  QStringList buttonTexts;
  bool isMessageBox = false;
};

// Runs trigger; the first modal dialog that opens meanwhile (or within
// timeoutMs after) is answered by answer. Returns what it showed.
SeenDialog AnswerNextDialog(const std::function<void()>& trigger, const std::function<void(QWidget*)>& answer,
                            int timeoutMs = 3000);
// The same for a message box, answered with a button.
SeenDialog AnswerMessageBox(const std::function<void()>& trigger, QMessageBox::StandardButton button,
                            int timeoutMs = 3000);

// Makes window the active window, as a user's click or the window manager
// does, and waits until it is: true when it is. A Wayland compositor
// activates a window only through its seat's keyboard focus, and a headless
// one has no seat, so there the toolkit is told of the activation directly.
bool ActivateWindow(QWidget* window);

// Waits, running the event loop, until condition holds or timeoutMs passed.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

}  // namespace testing_support
