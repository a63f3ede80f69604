// The window's own kinds of control, each a standard widget underneath.
#pragma once

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QSpinBox>
#include <QToolButton>
#include <QValidator>
#include <functional>
#include <vector>

class QCalendarWidget;
class QAction;

namespace app {

// A panel: a frame whose children are placed by the window.
class Panel : public QFrame {
  Q_OBJECT
 public:
  explicit Panel(QWidget* parent, bool raised = true);
};

// The 3-pixel bar beside the left panel; dragging it reports the new left
// edge of the bar (in the parent's coordinates).
class Splitter : public QFrame {
  Q_OBJECT
 public:
  explicit Splitter(QWidget* parent);
  std::function<void(int)> onDrag;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int grabOffset_ = -1;
};

// The list's menu lets the arrow keys rest on an item that is disabled, as
// desktop menus do, so that a screen reader can tell the item is there and
// unavailable; choosing it still does nothing.
class MenuStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                QStyleHintReturn* returnData = nullptr) const override;
};

// The flat button that switches the lower part of the left panel between
// the rename panel and the search options; to assistive technology it is a
// check box, checked while the search options are shown.
class PanelSwitch : public QToolButton {
  Q_OBJECT
 public:
  using QToolButton::QToolButton;
};

// A whole-number field with up and down arrows whose text can be read and
// written as it stands (also when it is empty).
class SpinEdit : public QSpinBox {
  Q_OBJECT
 public:
  explicit SpinEdit(QWidget* parent) : QSpinBox(parent) {}
  QLineEdit* edit() const { return lineEdit(); }
};

// A date input: the text form yyyy/MM/dd with blanks for empty places, and
// a calendar that drops down from a button inside the edit, or from the
// keyboard with F4 or Alt+Down as any drop-down does; in the calendar, Enter
// or a click takes the day.
class DateEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit DateEdit(QWidget* parent);
  QAction* calendarAction() const { return calendarAction_; }
  void showCalendar();
  QCalendarWidget* calendar() const { return calendar_; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QAction* calendarAction_ = nullptr;
  QCalendarWidget* calendar_ = nullptr;
};

// Admits only text that code page 936 can hold, and at most maxBytes bytes
// of it (0: no limit). On a field of its own (the parent), input turned away
// for a character outside code page 936 (typed, committed by an input
// method, pasted or dropped) is said so by a short tool tip at the field,
// "不支持的字符"; the field's text stays as it was.
class Cp936Validator : public QValidator {
  Q_OBJECT
 public:
  Cp936Validator(QObject* parent, int maxBytes = 0);
  State validate(QString& input, int& pos) const override;

 private:
  int maxBytes_;
  // The last text turned away held a character outside code page 936.
  mutable bool unsupported_ = false;
};

// The status bar: three text panels side by side and a link label over the
// middle one.
class StatusBar : public QFrame {
  Q_OBJECT
 public:
  explicit StatusBar(QWidget* parent);
  QLabel* panel(int i) const { return panels_[i]; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QLabel* panels_[3] = {};
};

// A link label: draws its caption like a link and reports activated() for a
// press of the left mouse button on it, and, when it has the focus, for
// Enter, Return or Space. It takes the focus by Tab and shows it with a
// dotted frame around the caption that takes no room of its own; to
// assistive technology it is a link with the action to open it.
class WebLabel : public QLabel {
  Q_OBJECT
 public:
  WebLabel(const QString& text, QWidget* parent);

 signals:
  void activated();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
};

// Images with alpha channel shown by the window's buttons.
class AlphaImageList : public QObject {
  Q_OBJECT
 public:
  AlphaImageList(QObject* parent, std::vector<QIcon> images);
  QIcon image(int i) const { return images_.at(static_cast<std::size_t>(i)); }
  int count() const { return static_cast<int>(images_.size()); }

 private:
  std::vector<QIcon> images_;
};

}  // namespace app
