// What a screen reader finds in the window: every control's role, name and
// description, and whether Tab reaches it, in each of the three layouts; the
// list's rows, column headers and check marks; the status panels as text;
// and the announcements of a new row count and of a search's end.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QtTest>
#include <QtWidgets>
#include <cstring>
#include <memory>
#include <vector>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ResultRows.h"
#include "results/ui/ResultModel.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

using testing_support::TempTree;
using testing_support::WaitUntil;

namespace {

enum Layout { kRename, kOptions, kHelp };
constexpr const char* kLayoutNames[] = {"rename panel", "search options", "help"};

std::unique_ptr<TForm1> OpenWindow(Layout layout) {
  auto form = testing_support::OpenWindow();
  EXPECT_TRUE(testing_support::ActivateWindow(form.get()));
  if (layout == kOptions) QTest::mouseClick(form->sSpeedButton2, Qt::LeftButton);
  if (layout == kHelp) QTest::mouseClick(form->sSpeedButton5, Qt::LeftButton);
  return form;
}

// The controls that Tab reaches, starting at sEdit1 and going round once.
QStringList TabStops(TForm1& form) {
  form.sEdit1->setFocus(Qt::TabFocusReason);
  QStringList stops{form.sEdit1->objectName()};
  for (int i = 0; i < 100; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* w = QApplication::focusWidget();
    // The spin field has the focus in its inner edit.
    while (w && (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))))
      w = w->parentWidget();
    if (!w || w == form.sEdit1) break;
    stops << w->objectName();
  }
  return stops;
}

QString Text(QAccessibleInterface* i, QAccessible::Text t) {
  return i ? i->text(t) : QStringLiteral("<no interface>");
}

struct Control {
  const char* name;
  QAccessible::Role role;
  const char16_t* accessibleName;
  const char16_t* description = u"";
  const char* tabIn = "";  // layouts where Tab reaches it: R rename, O options, H help
};

TEST(AccessibilityTest, EveryControlInEveryLayout) {
  using A = QAccessible;
  // A drop-down list on Linux is named by its current item (the toolkit's
  // rule there); the label that introduces it is its labelled-by relation,
  // checked below.
  const Control table[] = {
      {"sPanel1", A::Pane, u""},
      {"sSplitter1", A::Splitter, u""},
      {"sPanel2", A::Pane, u""},
      {"sStatusBar1", A::StatusBar, u""},  // its role says what it is
      {"sBevel1", A::Border, u""},
      {"sLabel1", A::StaticText, u"全部或部分文件名："},
      {"sEdit1", A::EditableText, u"全部或部分文件名", u"", "ROH"},
      {"sLabel2", A::StaticText, u"搜索位置："},
      {"sEdit2", A::EditableText, u"搜索位置", nullptr},  // the whole folder: below
      {"sSpeedButton1", A::Button, u"选择搜索位置", nullptr, "ROH"},
      {"sCheckBox1", A::CheckBox, u"包含子文件夹", u"", "ROH"},
      {"sCheckBox2", A::CheckBox, u"显示文件夹", u"", "ROH"},
      {"sButton1", A::Button, u"搜索", u"", "ROH"},
      {"sSpeedButton3", A::CheckBox, u"清空列表后搜索", u"新记录", "ROH"},
      {"sSpeedButton4", A::CheckBox, u"搜索结果追加到列表", u"追加到记录", "ROH"},
      // a check box, checked while the search options are shown: below
      {"sSpeedButton2", A::CheckBox, u"显示搜索选项", u"", "ROH"},
      {"sPanel3", A::Pane, u"搜索选项"},
      {"sCheckBox3", A::CheckBox, u"包含隐藏文件", u"", "O"},
      {"sCheckBox4", A::CheckBox, u"区分大小写", u"", "O"},
      {"sRadioGroup1", A::Grouping, u"大小"},
      {"sRadioButton1", A::RadioButton, u"不记得", u"", "O"},
      {"sRadioButton2", A::RadioButton, u"小 (小于100KB)", u"", "O"},
      {"sRadioButton3", A::RadioButton, u"中 (小于1MB)", u"", "O"},
      {"sRadioButton4", A::RadioButton, u"大 (大于1MB)", u"", "O"},
      {"sRadioButton5", A::RadioButton, u"指定大小(MB)", u"", "O"},
      {"sComboBox1", A::ComboBox, u"至少", u"至少或至多"},
      {"sDecimalSpinEdit1", A::SpinBox, u"指定大小(MB)"},
      {"sPanel4", A::Pane, u""},
      {"sRadioGroup2", A::Grouping, u"修改时间"},
      {"sRadioButton6", A::RadioButton, u"不记得", u"", "O"},
      {"sRadioButton7", A::RadioButton, u"一个星期内", u"", "O"},
      {"sRadioButton8", A::RadioButton, u"一个月内", u"", "O"},
      {"sRadioButton9", A::RadioButton, u"一年内", u"", "O"},
      {"sRadioButton10", A::RadioButton, u"指定日期", u"", "O"},
      {"sPanel5", A::Pane, u""},
      {"sLabel3", A::StaticText, u"从"},
      {"sLabel4", A::StaticText, u"至"},
      {"sDateEdit1", A::EditableText, u"起始日期", u"年/月/日，F4 打开日历"},
      {"sDateEdit2", A::EditableText, u"结束日期", u"年/月/日，F4 打开日历"},
      {"sPanel6", A::Pane, u""},  // named by the frame inside it
      {"sGroupBox1", A::Grouping, u"修改格式"},
      {"sLabel6", A::StaticText, u"设置通配符："},
      {"sEdit3", A::EditableText, u"设置通配符", u"配合文件名修改规则使用", "RH"},
      {"sSpeedButton5", A::Button, u"帮助", u"", "RH"},
      {"sRadioGroup3", A::Grouping, u"通配符规则"},
      {"sPanel7", A::Pane, u"通配符规则"},
      {"sRadioButton11", A::RadioButton, u"从（数字序列）", u"数字序列", "RH"},
      {"sEdit4", A::EditableText, u"起始数字", u"", "RH"},
      {"sLabel5", A::StaticText, u"到"},
      {"sEdit5", A::EditableText, u"结束数字", u"", "RH"},
      {"sLabel7", A::StaticText, u"长度"},
      {"sComboBox2", A::ComboBox, u"1", u"", "RH"},
      {"sRadioButton12", A::RadioButton, u"从（字母序列）", u"字母序列", "RH"},
      {"sEdit6", A::EditableText, u"起始字母", u"区分大小写"},
      {"sLabel8", A::StaticText, u"到"},
      {"sEdit7", A::EditableText, u"结束字母", u"区分大小写"},
      {"sLabel9", A::StaticText, u"文件名规则："},
      {"sEdit8", A::EditableText, u"文件名规则", u"", "RH"},
      {"sCheckBox5", A::CheckBox, u"保持原有后缀", u"", "RH"},
      {"sMemo2", A::EditableText, u"文件名预览"},
      {"sButton4", A::Button, u"Ready", u"", "RH"},
      {"sButton3", A::Button, u"执行", u"", "RH"},
      {"sListView1", A::Table, u"文件列表", u"", "ROH"},
      {"sPanel8", A::Pane, u""},
      {"sMemo1", A::EditableText, u"使用说明"},
      {"sButton2", A::Button, u"返回", u"", "H"},
      {"Panel0", A::StaticText, u"当前"},
      {"Panel1", A::StaticText, u""},
      {"Panel2", A::StaticText, u"Count：0"},
      {"sWebLabel1", A::Link, u"使用帮助", u"", "ROH"},
  };
  const QString folder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
  const char layoutLetter[] = {'R', 'O', 'H'};
  {
    // The window itself is a frame with its caption.
    std::unique_ptr<TForm1> form = OpenWindow(kRename);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), A::Window);
    EXPECT_EQ(window->text(A::Name), QStringLiteral("Files Search"));
  }
  for (Layout layout : {kRename, kOptions, kHelp}) {
    SCOPED_TRACE(kLayoutNames[layout]);
    std::unique_ptr<TForm1> form = OpenWindow(layout);
    const QStringList stops = TabStops(*form);
    int named = 0;
    for (const Control& c : table) {
      SCOPED_TRACE(c.name);
      QWidget* w = form->findChild<QWidget*>(QLatin1String(c.name));
      ASSERT_NE(w, nullptr);
      QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(i, nullptr);
      EXPECT_EQ(i->role(), c.role);
      EXPECT_EQ(Text(i, QAccessible::Name), QString::fromUtf16(c.accessibleName));
      if (w == form->sSpeedButton2) {
        EXPECT_TRUE(i->state().checkable);
        EXPECT_EQ(static_cast<bool>(i->state().checked), layout == kOptions);
      }
      // The folder field shows only the last part of a long folder; the field
      // and the browse button carry it whole.
      const QString description = c.description       ? QString::fromUtf16(c.description)
                                  : w == form->sEdit2 ? folder
                                                      : QStringLiteral("搜索位置：") + folder;
      EXPECT_EQ(Text(i, QAccessible::Description), description);
      const bool tab = std::strchr(c.tabIn, layoutLetter[layout]) != nullptr;
      EXPECT_EQ(stops.contains(QLatin1String(c.name)), tab);
      if (tab) {
        ++named;
        EXPECT_FALSE(Text(i, QAccessible::Name).isEmpty()) << "whatever takes the focus has a name";
      }
    }
    EXPECT_EQ(named, stops.size()) << stops.join(' ').toStdString()
                                   << ": Tab reaches nothing outside the table";
  }
}

// The labels that introduce a field are its labelled-by relation: a screen
// reader on Linux reads a drop-down list's label from there. A screen reader
// reads a linked label in place of the field's name, so the labels that only
// stand between two fields ("到", "从", "至") are linked to none.
TEST(AccessibilityTest, FieldsAreLabelledByTheirLabels) {
  std::unique_ptr<TForm1> form = OpenWindow(kRename);
  const std::pair<QWidget*, QString> fields[] = {
      {form->sEdit1, QStringLiteral("全部或部分文件名：")},
      {form->sEdit2, QStringLiteral("搜索位置：")},
      {form->sEdit3, QStringLiteral("设置通配符：")},
      {form->sEdit4, QString()},
      {form->sEdit5, QString()},
      {form->sComboBox2, QStringLiteral("长度")},
      {form->sEdit6, QString()},
      {form->sEdit7, QString()},
      {form->sEdit8, QStringLiteral("文件名规则：")},
      {form->sDateEdit1, QString()},
      {form->sDateEdit2, QString()},
  };
  for (const auto& [field, label] : fields) {
    SCOPED_TRACE(field->objectName().toStdString());
    QStringList labels;
    for (const auto& [iface, relation] :
         QAccessible::queryAccessibleInterface(field)->relations(QAccessible::Label))
      if (iface->role() == QAccessible::StaticText) labels << iface->text(QAccessible::Name);
    EXPECT_EQ(labels, label.isEmpty() ? QStringList() : QStringList{label});
  }
}

// The radio buttons of the size and the time classes lie inside their
// group's frame, whose caption names the group; the rename panel is named
// once, by its frame.
TEST(AccessibilityTest, GroupsAreNamedOnce) {
  std::unique_ptr<TForm1> form = OpenWindow(kOptions);
  const std::pair<QWidget*, const char16_t*> groups[] = {{form->sRadioButton1, u"大小"},
                                                         {form->sRadioButton5, u"大小"},
                                                         {form->sRadioButton6, u"修改时间"},
                                                         {form->sRadioButton10, u"修改时间"}};
  for (const auto& [button, group] : groups) {
    SCOPED_TRACE(button->objectName().toStdString());
    QAccessibleInterface* parent = QAccessible::queryAccessibleInterface(button)->parent();
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->role(), QAccessible::Grouping);
    EXPECT_EQ(parent->text(QAccessible::Name), QString::fromUtf16(group));
  }
  QStringList names;
  for (QAccessibleInterface* i = QAccessible::queryAccessibleInterface(form->sEdit3); i; i = i->parent())
    if (!i->text(QAccessible::Name).isEmpty()) names << i->text(QAccessible::Name);
  EXPECT_EQ(names.count(QStringLiteral("修改格式")), 1) << names.join(' ').toStdString();
}

// Space on the panel switch is heard as its new check state.
TEST(AccessibilityTest, PanelSwitchTogglesItsState) {
  std::unique_ptr<TForm1> form = OpenWindow(kRename);
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(form->sSpeedButton2);
  EXPECT_FALSE(i->state().checked);
  form->sSpeedButton2->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form->sSpeedButton2, Qt::Key_Space);
  EXPECT_TRUE(form->sPanel3->isVisible());
  EXPECT_TRUE(i->state().checked);
  ASSERT_NE(i->actionInterface(), nullptr);
  i->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(form->sPanel6->isVisible());
  EXPECT_FALSE(i->state().checked);
}

class ListTest : public ::testing::Test {
 protected:
  void SetUp() override { form = OpenWindow(kRename); }
  void addRows(const std::vector<std::string>& names) {
    results::RowBatch batch;
    const results::FolderRef folder = results::MakeFolder("/srv/data/", "/srv/data/");
    for (const auto& n : names) batch.Add(folder, n, n, true, false);
    form->sListView1Rows->AppendRows(batch);
  }
  std::unique_ptr<TForm1> form;
};

TEST_F(ListTest, RowsHeadersAndCheckMarksAreExposed) {
  addRows({"a.txt", "b.txt", "c.txt"});
  form->sListView1Rows->SetChecked(1, false);
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form->sListView1);
  ASSERT_TRUE(list && list->tableInterface());
  QAccessibleTableInterface* table = list->tableInterface();
  EXPECT_EQ(table->rowCount(), 3);
  ASSERT_EQ(table->columnCount(), 4);
  const QStringList headers{"文件名", "所在路径", "修改后名称", "状态"};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(table->columnDescription(c), headers[c]) << c;
    QAccessibleTableCellInterface* cell = table->cellAt(0, c)->tableCellInterface();
    ASSERT_NE(cell, nullptr);
    const QList<QAccessibleInterface*> cellHeaders = cell->columnHeaderCells();
    ASSERT_EQ(cellHeaders.size(), 1);
    EXPECT_EQ(cellHeaders.first()->text(QAccessible::Name), headers[c]);
    // The header cells are made for the caller and belong to nobody: hand
    // them to the registry, which can delete them.
    for (QAccessibleInterface* h : cellHeaders)
      QAccessible::deleteAccessibleInterface(QAccessible::registerAccessibleInterface(h));
  }
  const struct {
    int row;
    const char* name;
    bool checked;
  } rows[] = {{0, "a.txt", true}, {1, "b.txt", false}, {2, "c.txt", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    QAccessibleInterface* caption = table->cellAt(r.row, 0);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(QAccessible::Name), QLatin1String(r.name));
    EXPECT_TRUE(caption->state().checkable);
    EXPECT_EQ(static_cast<bool>(caption->state().checked), r.checked);
    EXPECT_EQ(table->cellAt(r.row, 1)->text(QAccessible::Name), QStringLiteral("/srv/data/"));
  }
  // A check mark changed from the keyboard shows in the cell's state. That
  // the change is announced (a state change of the cell) needs the
  // platform's bridge to assistive technology: the screen-reader test
  // (tests/screenreader) hears it over AT-SPI.
  form->sListView1->setFocus();
  form->sListView1->setCurrentIndex(form->sListView1Rows->index(1, 0));
  QTest::keyClick(form->sListView1, Qt::Key_Space);
  EXPECT_TRUE(table->cellAt(1, 0)->state().checked);
}

TEST_F(ListTest, StatusPanelsAreText) {
  QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->sStatusBar1);
  ASSERT_NE(bar, nullptr);
  QStringList texts;
  for (int c = 0; c < bar->childCount(); ++c)
    if (bar->child(c)->role() == QAccessible::StaticText) texts << bar->child(c)->text(QAccessible::Name);
  EXPECT_EQ(texts, (QStringList{"当前", "", "Count：0"}));
  EXPECT_EQ(bar->child(bar->childCount() - 1)->role(), QAccessible::Link) << "the help link";
  addRows({"a.txt"});
  form->Timer1Timer();
  QAccessibleInterface* panel0 = QAccessible::queryAccessibleInterface(form->sStatusBar1->panel(0));
  EXPECT_TRUE(panel0->text(QAccessible::Name).startsWith(QStringLiteral("当前:")));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(form->sStatusBar1->panel(2))->text(QAccessible::Name),
            QStringLiteral("Count:1"));
}

// A screen reader hears panel 2 by its accessible name; the toolkit tells it
// of every change of that name (a label's new text, a new accessible name).
// What the name is after each step is therefore what gets announced.
TEST_F(ListTest, NewCountsAndTheEndOfASearchAreAnnounced) {
  TempTree tree;
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) tree.file(n);
  testing_support::SetSearchFolder(*form, tree.folder());
  QLabel* panel2 = form->sStatusBar1->panel(2);
  QAccessibleInterface* announced = QAccessible::queryAccessibleInterface(panel2);
  auto heard = [&] { return announced->text(QAccessible::Name); };
  auto idle = [this] { return form->sButton1->text() == QStringLiteral("搜索") && !form->worker(); };

  // While a search runs, the name is the panel's text.
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  EXPECT_EQ(heard(), panel2->text());
  ASSERT_TRUE(WaitUntil(idle, 20000));
  ASSERT_TRUE(WaitUntil([&] { return heard() != panel2->text(); }));
  EXPECT_EQ(heard(), QStringLiteral("搜索结束，Count:3"));
  EXPECT_EQ(panel2->text(), QStringLiteral("Count:3")) << "the panel's text is the window's own";
  form->Timer1Timer();
  EXPECT_EQ(heard(), QStringLiteral("搜索结束，Count:3"))
      << "a tick that writes the same count changes nothing";

  // Rows removed: the note of the search's end goes at once; the next tick
  // writes the new count, which is what is heard then.
  form->sListView1->selectionModel()->select(form->sListView1Rows->index(0, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  form->N2->trigger();
  EXPECT_EQ(heard(), QStringLiteral("Count:3"));
  form->Timer1Timer();
  EXPECT_EQ(heard(), QStringLiteral("Count:2"));

  // The next search starts without the note and ends with it again.
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  EXPECT_FALSE(heard().startsWith(QStringLiteral("搜索结束")));
  ASSERT_TRUE(WaitUntil(idle, 20000));
  ASSERT_TRUE(WaitUntil([&] { return heard() == QStringLiteral("搜索结束，Count:3"); }));
}

}  // namespace
