/*
 * Drives modal dialogs from a timer, because a trigger that opens one may not return until the
 * dialog closes. AnswerMessageBox passes a button click to AnswerNextDialog, which records the
 * dialog and then answers it. WaitUntil supplies the event processing that the waits for dialogs
 * and for activation on Wayland rely on.
 */
#include "support/ui/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace testing_support {

SeenDialog AnswerNextDialog(const std::function<void()>& trigger, const std::function<void(QWidget*)>& answer,
                            int timeoutMs) {
  SeenDialog seen;
  bool answered = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    // Setting answered makes later ticks return here, so a second dialog is neither recorded nor
    // answered.
    if (!m || !m->isVisible() || answered) return;
    answered = true;
    seen.seen = true;
    seen.title = m->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(m)) {
      seen.isMessageBox = true;
      seen.text = box->text();
      seen.icon = box->icon();
      for (QAbstractButton* b : box->buttons()) {
        // A custom button adds NoButton (0) here, so only buttonTexts shows it.
        seen.buttons |= box->standardButton(b);
        seen.buttonTexts << b->text();
      }
    }
    QPointer<QWidget> guard(m);
    // Queued so that the answer runs after this tick has returned; nothing runs if the dialog is
    // deleted first.
    QTimer::singleShot(0, m, [guard, &answer] {
      if (guard) answer(guard);
    });
  });
  poll.start();
  trigger();
  // The timeout starts only once trigger has returned; time spent inside a blocking dialog does
  // not count.
  WaitUntil([&] { return answered && !QApplication::activeModalWidget(); }, timeoutMs);
  poll.stop();
  return seen;
}

SeenDialog AnswerMessageBox(const std::function<void()>& trigger, QMessageBox::StandardButton button,
                            int timeoutMs) {
  return AnswerNextDialog(
      trigger,
      [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QAbstractButton* b = box ? box->button(button) : nullptr;
        // Without the wanted button the dialog is rejected, so that a blocking trigger can still
        // return.
        if (b)
          b->click();
        else if (auto* d = qobject_cast<QDialog*>(w))
          d->reject();
      },
      timeoutMs);
}

bool ActivateWindow(QWidget* window) {
  if (QGuiApplication::platformName() == QLatin1String("wayland")) {
    if (!QTest::qWaitForWindowExposed(window)) return false;
    // The one call that makes the widgets take an activation. Qt 6.5 deprecates it
    // for activateWindow(), which asks the window system again: on Wayland (Qt 6.8,
    // weston) that leaves the widgets inactive, so the call stays while Qt has it.
    // clang-format off
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
    // clang-format on
    return WaitUntil([window] { return QApplication::activeWindow() == window; });
  }
  window->activateWindow();
  return QTest::qWaitForWindowActive(window);
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    // One last check, as the condition may have become true since the loop tested it.
    if (t.elapsed() > timeoutMs) return condition();
    QTest::qWait(5);
  }
  return true;
}

}  // namespace testing_support
