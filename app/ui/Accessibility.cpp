#include "app/ui/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QToolButton>
#include <utility>
#include <vector>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ui/ResultModel.h"

namespace accessibility {
namespace {

// ---- Tab order -------------------------------------------------------------

// Every control that can take the focus, in reading order: the top area,
// the search options (top to bottom, left to right), the rename panel (from
// the wildcard down to "Ready" and "执行"), the list, the help's return
// button below it, and the help link in the status bar. Only one of the two lower panels is shown at a time,
// and the toolkit passes over hidden and disabled controls by itself, so the one chain is right for every
// panel and help state.
std::vector<QWidget*> ReadingOrder(TForm1& f) {
  return {// top area: the check boxes stand in a column left of the search button
          f.sEdit1, f.sEdit2, f.sSpeedButton1, f.sCheckBox1, f.sCheckBox2, f.sButton1, f.sSpeedButton3,
          f.sSpeedButton4, f.sSpeedButton2,
          // search options
          f.sCheckBox3, f.sCheckBox4, f.sRadioButton1, f.sRadioButton2, f.sRadioButton3, f.sRadioButton4,
          f.sRadioButton5, f.sComboBox1, f.sDecimalSpinEdit1, f.sRadioButton6, f.sRadioButton7,
          f.sRadioButton8, f.sRadioButton9, f.sRadioButton10, f.sDateEdit1, f.sDateEdit2,
          // rename panel
          f.sEdit3, f.sSpeedButton5, f.sRadioButton11, f.sEdit4, f.sEdit5, f.sComboBox2, f.sRadioButton12,
          f.sEdit6, f.sEdit7, f.sEdit8, f.sCheckBox5, f.sMemo2, f.sButton4, f.sButton3,
          // right panel
          f.sListView1, f.sMemo1, f.sButton2,
          // status bar: the help link
          f.sWebLabel1};
}

void ChainTabOrder(TForm1& f) {
  QWidget* previous = nullptr;
  for (QWidget* w : ReadingOrder(f)) {
    if (!(w->focusPolicy() & Qt::TabFocus)) w->setFocusPolicy(Qt::StrongFocus);
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

// Every enabled radio button and both toggle buttons are Tab stops. The
// toolkit keeps only the checked button of an exclusive group in the Tab
// chain (it takes Tab focus from the others whenever one of them gets the
// focus); this gives it back as soon as the focus has moved. The arrow keys
// still move within a group as before.
class EveryButtonATabStop final : public QObject {
 public:
  EveryButtonATabStop(TForm1& form, std::vector<QAbstractButton*> buttons)
      : QObject(&form), buttons_(std::move(buttons)) {
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      for (QAbstractButton* b : buttons_)
        if (b == now) return Restore();
    });
    Restore();
  }

 private:
  void Restore() {
    for (QAbstractButton* b : buttons_)
      if (!(b->focusPolicy() & Qt::TabFocus))
        b->setFocusPolicy(static_cast<Qt::FocusPolicy>(b->focusPolicy() | Qt::TabFocus));
  }
  std::vector<QAbstractButton*> buttons_;
};

// Enter and Return click a focused push or tool button, as in any dialog;
// Space already does. Held keys do not repeat the click.
class EnterClicks final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->isEnabled()) return false;
    if (!key->isAutoRepeat()) button->click();
    return true;
  }
};

// ---- Names, descriptions, labels -------------------------------------------

struct Naming {
  QWidget* widget;
  const char16_t* name;         // nullptr: the control's own caption
  const char16_t* description;  // nullptr: none
};

void NameControls(TForm1& f) {
  const Naming names[] = {
      {f.sEdit1, u"全部或部分文件名", nullptr},
      {f.sEdit2, u"搜索位置", nullptr},
      {f.sSpeedButton1, u"选择搜索位置", nullptr},
      {f.sSpeedButton3, u"清空列表后搜索", u"新记录"},
      {f.sSpeedButton4, u"搜索结果追加到列表", u"追加到记录"},
      {f.sComboBox1, u"至少或至多", u"至少或至多"},
      {f.sDecimalSpinEdit1, u"指定大小(MB)", nullptr},
      {f.sDecimalSpinEdit1->edit(), u"指定大小(MB)", nullptr},
      {f.sDateEdit1, u"起始日期", u"年/月/日，F4 打开日历"},
      {f.sDateEdit2, u"结束日期", u"年/月/日，F4 打开日历"},
      {f.sEdit3, u"设置通配符", u"配合文件名修改规则使用"},
      {f.sSpeedButton5, u"帮助", nullptr},
      // the two sequences both read "从": the name says which one it starts
      {f.sRadioButton11, u"从（数字序列）", u"数字序列"},
      {f.sEdit4, u"起始数字", nullptr},
      {f.sEdit5, u"结束数字", nullptr},
      {f.sComboBox2, u"长度", nullptr},
      {f.sRadioButton12, u"从（字母序列）", u"字母序列"},
      {f.sEdit6, u"起始字母", u"区分大小写"},
      {f.sEdit7, u"结束字母", u"区分大小写"},
      {f.sEdit8, u"文件名规则", nullptr},
      {f.sMemo2, u"文件名预览", nullptr},
      {f.sListView1, u"文件列表", nullptr},
      {f.sMemo1, u"使用说明", nullptr},
      // the status bar is heard by its role alone: a name would repeat it
      {f.sWebLabel1, u"使用帮助", nullptr},
      {f.sPanel3, u"搜索选项", nullptr},
      // the rename panel is named by the frame "修改格式" inside it
      {f.sPanel7, u"通配符规则", nullptr},
      // a frame inside a frame would be named by the outer one's caption
      {f.sRadioGroup3, u"通配符规则", nullptr},
  };
  for (const Naming& n : names) {
    if (n.name) n.widget->setAccessibleName(QString::fromUtf16(n.name));
    if (n.description) n.widget->setAccessibleDescription(QString::fromUtf16(n.description));
  }
  // Drop-down lists on Linux are named by their current item and labelled
  // through the label that introduces them; edits get the same relation
  // where the label says what the field is. A screen reader reads a linked
  // label in place of the name, so "到", "从" and "至", which only stand
  // between two fields, are linked to none.
  const std::pair<QLabel*, QWidget*> labels[] = {{f.sLabel1, f.sEdit1},
                                                 {f.sLabel2, f.sEdit2},
                                                 {f.sLabel6, f.sEdit3},
                                                 {f.sLabel7, f.sComboBox2},
                                                 {f.sLabel9, f.sEdit8}};
  for (const auto& [label, field] : labels) label->setBuddy(field);
}

// The panel switch is heard as a check box "显示搜索选项", checked while
// the search options are shown: Space on it is then heard as the new state
// (a screen reader speaks no name changes). Its interface is PanelSwitchInterface.
bool SearchOptionsShown(const QWidget* panelSwitch) {
  const auto* form = qobject_cast<const TForm1*>(panelSwitch->window());
  return form && form->sPanel3->isVisibleTo(form->sPanel1);
}

class PanelSwitchState final : public QObject {
 public:
  explicit PanelSwitchState(TForm1& form)
      : QObject(&form), form_(form), shown_(SearchOptionsShown(form.sSpeedButton2)) {
    form.sPanel3->installEventFilter(this);
    form.sSpeedButton2->setAccessibleName(QStringLiteral("显示搜索选项"));
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
      const bool shown = SearchOptionsShown(form_.sSpeedButton2);
      if (shown != shown_) {
        shown_ = shown;
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent change(form_.sSpeedButton2, changed);
        QAccessible::updateAccessibility(&change);
      }
    }
    return false;
  }

 private:
  TForm1& form_;
  bool shown_;
};

// ---- Announcements ----------------------------------------------------------

// Panel 2 of the status bar is read out by its text, so every new row count
// reaches assistive technology as a name change of the panel, exactly when
// the panel changes. The end of a search changes no text; it is announced as
// a name change of the same panel ("搜索结束，" and the count), which stands
// until the rows change again.
class Announcer final : public QObject {
 public:
  explicit Announcer(TForm1& form) : QObject(&form), count_(form.sStatusBar1->panel(2)) {
    results::ResultModel* rows = form.sListView1Rows;
    connect(rows, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { ClearNote(); });
    connect(rows, &QAbstractItemModel::rowsRemoved, this, [this] { ClearNote(); });
    connect(rows, &QAbstractItemModel::modelReset, this, [this] { ClearNote(); });
    connect(form.sButton1, &QAbstractButton::clicked, this, [this] { ClearNote(); });
    connect(&form, &TForm1::SearchFinished, this,
            [this] { count_->setAccessibleName(QStringLiteral("搜索结束，") + count_->text()); });
  }

 private:
  void ClearNote() {
    if (!count_->accessibleName().isEmpty()) count_->setAccessibleName(QString());
  }

  QLabel* count_;
};

// ---- Roles -------------------------------------------------------------------

// The help link: a link whose action opens it, as Enter does.
class LinkInterface final : public QAccessibleWidget {
 public:
  explicit LinkInterface(app::WebLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if (action == pressAction() && widget()->isEnabled())
      emit static_cast<app::WebLabel*>(widget())->activated();
    else
      QAccessibleWidget::doAction(action);
  }
};

// The panel switch: a check box, checked while the search options are
// shown; toggling it clicks the switch.
class PanelSwitchInterface final : public QAccessibleWidget {
 public:
  explicit PanelSwitchInterface(QToolButton* button) : QAccessibleWidget(button, QAccessible::CheckBox) {}
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = SearchOptionsShown(widget());
    return s;
  }
  QStringList actionNames() const override {
    return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& action) override {
    if ((action == toggleAction() || action == pressAction()) && widget()->isEnabled())
      static_cast<QToolButton*>(widget())->click();
    else
      QAccessibleWidget::doAction(action);
  }
};

// The window's own kinds of frame are known to screen readers by what they
// are: the window as a frame, panels as panes, the bar beside the left panel
// as a splitter, the status bar as a status bar, the help link as a link.
QAccessibleInterface* FrameInterface(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  QAccessible::Role role;
  if (className == QLatin1String(app::WebLabel::staticMetaObject.className()))
    return new LinkInterface(static_cast<app::WebLabel*>(object));
  if (className == QLatin1String(app::PanelSwitch::staticMetaObject.className()))
    return new PanelSwitchInterface(static_cast<QToolButton*>(object));
  if (className == QLatin1String("TForm1"))
    role = QAccessible::Window;
  else if (className == QLatin1String(app::Panel::staticMetaObject.className()))
    role = QAccessible::Pane;
  else if (className == QLatin1String(app::Splitter::staticMetaObject.className()))
    role = QAccessible::Splitter;
  else if (className == QLatin1String(app::StatusBar::staticMetaObject.className()))
    role = QAccessible::StatusBar;
  else
    return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), role);
}

}  // namespace

void DescribeSearchFolder(TForm1& form, const QString& folder) {
  form.sEdit2->setAccessibleDescription(folder);
  form.sSpeedButton1->setAccessibleDescription(QStringLiteral("搜索位置：") + folder);
}

void InstallRoles() {
  static const bool factoryInstalled = (QAccessible::installFactory(&FrameInterface), true);
  (void)factoryInstalled;
}

void Apply(TForm1& form) {
  InstallRoles();

  ChainTabOrder(form);
  std::vector<QAbstractButton*> grouped;
  for (QWidget* w : ReadingOrder(form))
    if (auto* b = qobject_cast<QAbstractButton*>(w);
        b && b->isCheckable() && (b->autoExclusive() || b->group()))
      grouped.push_back(b);
  new EveryButtonATabStop(form, std::move(grouped));
  auto* enter = new EnterClicks(&form);
  for (QWidget* w : ReadingOrder(form))
    if (qobject_cast<QPushButton*>(w) || qobject_cast<QToolButton*>(w)) w->installEventFilter(enter);
  NameControls(form);
  // The window opens with the focus on the name field, the first Tab stop.
  form.sEdit1->setFocus(Qt::OtherFocusReason);
  new PanelSwitchState(form);
  new Announcer(form);
}

}  // namespace accessibility
