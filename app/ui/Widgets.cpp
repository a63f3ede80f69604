#include "app/ui/Widgets.h"

#include <QAction>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <utility>

#include "app/ui/Design.h"
#include "base/Cp936.h"
#include "base/ui/QtText.h"

namespace app {

Panel::Panel(QWidget* parent, bool raised) : QFrame(parent) {
  setFrameStyle(raised ? (QFrame::Panel | QFrame::Raised) : QFrame::NoFrame);
  setLineWidth(1);
}

Splitter::Splitter(QWidget* parent) : QFrame(parent) {
  setCursor(Qt::SplitHCursor);
}

void Splitter::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) grabOffset_ = qRound(e->position().x());
}

void Splitter::mouseMoveEvent(QMouseEvent* e) {
  if (grabOffset_ < 0 || !onDrag) return;
  const QPoint inParent = mapToParent(e->position().toPoint());
  onDrag(inParent.x() - grabOffset_);
}

void Splitter::mouseReleaseEvent(QMouseEvent*) {
  grabOffset_ = -1;
}

namespace {

// A small calendar glyph for the drop-down button, drawn rather than loaded.
QIcon CalendarGlyph() {
  QIcon icon;
  for (int scale : {1, 2}) {
    QPixmap pm(14 * scale, 14 * scale);
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 80, 150), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(1.5, 2.5, 11, 10));
    p.fillRect(QRectF(2, 3, 10, 3), QColor(40, 100, 180));
    p.setPen(QColor(30, 80, 150));
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) p.drawPoint(QPointF(4 + 3 * c, 8 + 2.5 * r));
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace

DateEdit::DateEdit(QWidget* parent) : QLineEdit(parent) {
  // Each place an optional digit, "/" between the parts, a blank where no
  // digit is: the empty date reads "    /  /  ".
  setInputMask(QStringLiteral("0000/00/00; "));
  setMaxLength(10);
  calendarAction_ = addAction(CalendarGlyph(), QLineEdit::TrailingPosition);
  calendarAction_->setToolTip(QString());
  connect(calendarAction_, &QAction::triggered, this, &DateEdit::showCalendar);
  // The button inside the edit, named for screen readers without a tool tip.
  for (QWidget* button : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (button->inherits("QToolButton")) button->setAccessibleName(QStringLiteral("打开日历"));
}

void DateEdit::keyPressEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if ((e->key() == Qt::Key_F4 && mods == Qt::NoModifier) ||
      (e->key() == Qt::Key_Down && mods == Qt::AltModifier)) {
    showCalendar();
    e->accept();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

void DateEdit::showCalendar() {
  if (!calendar_) {
    calendar_ = new QCalendarWidget(this);
    calendar_->setWindowFlags(Qt::Popup);
    calendar_->setObjectName(QStringLiteral("calendar"));
    calendar_->setGridVisible(true);
    connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate d) {
      setText(d.toString(QStringLiteral("yyyy/MM/dd")));
      calendar_->hide();
      setFocus();
    });
    // Enter in the calendar takes the day as a click does.
    connect(calendar_, &QCalendarWidget::activated, calendar_, &QCalendarWidget::clicked);
  }
  const QDate shown = QDate::fromString(text(), QStringLiteral("yyyy/MM/dd"));
  calendar_->setSelectedDate(shown.isValid() ? shown : QDate::currentDate());
  calendar_->resize(270, calendar_->sizeHint().height());
  calendar_->move(mapToGlobal(QPoint(0, height())));
  calendar_->show();
  calendar_->setFocus();
}

Cp936Validator::Cp936Validator(QObject* parent, int maxBytes) : QValidator(parent), maxBytes_(maxBytes) {
  auto* field = qobject_cast<QLineEdit*>(parent);
  if (!field) return;
  // The field asks the validator before it emits inputRejected, and only
  // for the user's input.
  connect(field, &QLineEdit::inputRejected, this, [this, field] {
    if (!std::exchange(unsupported_, false)) return;
    QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), QStringLiteral("不支持的字符"), field);
  });
}

QValidator::State Cp936Validator::validate(QString& input, int&) const {
  const auto text = qttext::ToTextStrict(input);
  unsupported_ = !text;
  if (!text) return Invalid;
  if (maxBytes_ > 0 && static_cast<int>(text->size()) > maxBytes_) return Invalid;
  return Acceptable;
}

namespace {

// A text panel of the status bar. It fills its own background with the
// bar's, so that a new text redraws the panel alone, not the bar and the
// window beneath it as well: while a search runs two of the texts change
// many times a second.
class StatusPanel final : public QLabel {
 public:
  explicit StatusPanel(QWidget* parent) : QLabel(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

 protected:
  bool event(QEvent* e) override {
    const bool handled = QLabel::event(e);
    // The style sheet takes the attribute away whenever it styles the panel.
    if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange)
      setAttribute(Qt::WA_OpaquePaintEvent);
    return handled;
  }

  void paintEvent(QPaintEvent* e) override {
    {
      QPainter painter(this);
      const QWidget* bar = parentWidget();
      painter.setBrushOrigin(-pos());
      painter.fillRect(rect(), bar->palette().brush(bar->backgroundRole()));
      painter.setBrushOrigin(QPoint());
      // What the style sheet draws beneath the text (the panel's border).
      if (testAttribute(Qt::WA_StyledBackground)) {
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
      }
    }
    QLabel::paintEvent(e);
  }
};

}  // namespace

StatusBar::StatusBar(QWidget* parent) : QFrame(parent) {
  for (int i = 0; i < 3; ++i) {
    auto* l = new StatusPanel(this);
    l->setObjectName(QStringLiteral("Panel%1").arg(i));
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setIndent(2);
    panels_[i] = l;
  }
}

void StatusBar::resizeEvent(QResizeEvent*) {
  // Panels 0 to 2 at their design widths, one after the other.
  int x = 0;
  for (int i = 0; i < 3; ++i) {
    const int w = Design(panels_[i]->objectName().toLatin1().constData()).w;
    panels_[i]->setGeometry(x, 0, w, height());
    x += w;
  }
}

AlphaImageList::AlphaImageList(QObject* parent, std::vector<QIcon> images)
    : QObject(parent), images_(std::move(images)) {}

WebLabel::WebLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setTextFormat(Qt::PlainText);
}

void WebLabel::keyPressEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier &&
      (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)) {
    if (!e->isAutoRepeat()) emit activated();
    e->accept();
    return;
  }
  QLabel::keyPressEvent(e);
}

void WebLabel::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    e->accept();
    emit activated();
    return;
  }
  QLabel::mousePressEvent(e);
}

void WebLabel::paintEvent(QPaintEvent* e) {
  QLabel::paintEvent(e);
  if (!hasFocus()) return;
  QPainter p(this);
  QPen pen(palette().color(QPalette::WindowText));
  pen.setStyle(Qt::DotLine);
  pen.setCosmetic(true);
  p.setPen(pen);
  const QRect text = fontMetrics().boundingRect(contentsRect(), static_cast<int>(alignment()), this->text());
  p.drawRect(text.adjusted(-1, 0, 0, -1).intersected(rect().adjusted(0, 0, -1, -1)));
}

int MenuStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const {
  if (hint == SH_Menu_AllowActiveAndDisabled) return 1;
  return QProxyStyle::styleHint(hint, option, widget, returnData);
}

}  // namespace app
