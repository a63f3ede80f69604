// Message boxes of the window, and the guard every handler runs in.
#pragma once

#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace guard {

// A notice box: caption "提示", the text, the buttons, no icon unless one is
// given; modal. Returns the button pressed.
QMessageBox::StandardButton Notice(QWidget* parent, const QString& text,
                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                   QMessageBox::Icon icon = QMessageBox::NoIcon);

// The error box: error icon, OK, the program file's name without its
// extension as caption, the message followed by a full stop.
void ShowError(QWidget* parent, const QString& message);

// Runs a handler's body. An error it raises is shown in the error box and
// goes no further: exceptions never unwind through the toolkit's code. What
// the body changed before the error stays changed.
void Run(QWidget* parent, const std::function<void()>& body);

// The message of an error, as the error box shows it.
QString MessageOf(const std::exception& e);

}  // namespace guard
