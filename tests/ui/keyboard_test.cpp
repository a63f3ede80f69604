// The window without a mouse: Tab and Shift+Tab through the visible
// controls in reading order for every panel and help state, Space and Enter
// on every kind of control, a visible focus on each, the keys of the result
// list, and its context menu from the keyboard.
#include <gtest/gtest.h>

#include <QtTest>
#include <QtWidgets>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ResultRows.h"
#include "results/ui/ResultModel.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"
#include "support/ui/UrlCatcher.h"
#include "support/ui/Window.h"

using testing_support::AnswerMessageBox;
using testing_support::AnswerNextDialog;
using testing_support::SeenDialog;
using testing_support::TempTree;
using testing_support::UrlCatcher;
using testing_support::WaitUntil;

namespace {

class KeyboardTest : public testing_support::WindowFixture {
 public:
  void SetUp() override {
    WindowFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(testing_support::ActivateWindow(form.get()));
  }
  void TearDown() override {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    WindowFixture::TearDown();
  }
  // The named control that has the focus (the spin field's inner edit
  // counts as the spin field).
  QString focused() const {
    QWidget* w = QApplication::focusWidget();
    while (w && (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))))
      w = w->parentWidget();
    return w ? w->objectName() : QStringLiteral("<none>");
  }
  // Tab (or Shift+Tab) from sEdit1 until the focus comes back to it.
  QStringList walk(bool forward) {
    form->sEdit1->setFocus(Qt::TabFocusReason);
    QStringList stops{focused()};
    for (int i = 0; i < 100; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
      if (focused() == QLatin1String("sEdit1")) return stops;
      stops << focused();
    }
    stops << QStringLiteral("<the walk does not come back to sEdit1>");
    return stops;
  }
  void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    w->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w, key, mods);
  }
  void addRows(const std::vector<std::string>& names) {
    results::RowBatch batch;
    const results::FolderRef folder = results::MakeFolder("/srv/data/", "/srv/data/");
    for (const auto& n : names) batch.Add(folder, n, n, true, false);
    form->sListView1Rows->AppendRows(batch);
  }
  int currentRow() const { return form->sListView1->currentIndex().row(); }
  bool checked(int row) const {
    return form->sListView1Rows->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
  }
};

const QStringList kTop{"sEdit1",   "sSpeedButton1", "sCheckBox1",    "sCheckBox2",
                       "sButton1", "sSpeedButton3", "sSpeedButton4", "sSpeedButton2"};

TEST_F(KeyboardTest, TheWindowOpensWithTheFocusOnTheNameField) {
  EXPECT_EQ(focused(), QStringLiteral("sEdit1"));
}

TEST_F(KeyboardTest, TabFollowsTheReadingOrderOfWhatIsShown) {
  struct Case {
    const char* layout;
    std::function<void(KeyboardTest&)> reach;  // from the start, by keyboard
    QStringList lower;                         // the lower panel's stops, then the right panel's
                                               // (the help link in the status bar comes last)
  };
  const Case cases[] = {
      {"rename panel, number sequence",
       [](KeyboardTest&) {},
       {"sEdit3", "sSpeedButton5", "sRadioButton11", "sEdit4", "sEdit5", "sComboBox2", "sRadioButton12",
        "sEdit8", "sCheckBox5", "sButton4", "sButton3", "sListView1"}},
      {"rename panel, letter sequence",
       [](KeyboardTest& t) { t.press(t.form->sRadioButton12, Qt::Key_Space); },
       {"sEdit3", "sSpeedButton5", "sRadioButton11", "sRadioButton12", "sEdit6", "sEdit7", "sEdit8",
        "sCheckBox5", "sButton4", "sButton3", "sListView1"}},
      {"search options",
       [](KeyboardTest& t) { t.press(t.form->sSpeedButton2, Qt::Key_Space); },
       {"sCheckBox3", "sCheckBox4", "sRadioButton1", "sRadioButton2", "sRadioButton3", "sRadioButton4",
        "sRadioButton5", "sRadioButton6", "sRadioButton7", "sRadioButton8", "sRadioButton9", "sRadioButton10",
        "sListView1"}},
      {"search options with a size and dates",
       [](KeyboardTest& t) {
         t.press(t.form->sSpeedButton2, Qt::Key_Space);
         t.press(t.form->sRadioButton5, Qt::Key_Space);
         t.press(t.form->sRadioButton10, Qt::Key_Space);
       },
       {"sCheckBox3", "sCheckBox4", "sRadioButton1", "sRadioButton2", "sRadioButton3", "sRadioButton4",
        "sRadioButton5", "sComboBox1", "sDecimalSpinEdit1", "sRadioButton6", "sRadioButton7", "sRadioButton8",
        "sRadioButton9", "sRadioButton10", "sDateEdit1", "sDateEdit2", "sListView1"}},
      {"help shown",
       [](KeyboardTest& t) { t.press(t.form->sSpeedButton5, Qt::Key_Space); },
       {"sEdit3", "sSpeedButton5", "sRadioButton11", "sEdit4", "sEdit5", "sComboBox2", "sRadioButton12",
        "sEdit8", "sCheckBox5", "sButton4", "sButton3", "sListView1", "sButton2"}},
      {"help shown and hidden again, then the search options and back",
       [](KeyboardTest& t) {
         t.press(t.form->sSpeedButton5, Qt::Key_Space);
         t.press(t.form->sButton2, Qt::Key_Space);
         t.press(t.form->sSpeedButton2, Qt::Key_Space);
         t.press(t.form->sSpeedButton2, Qt::Key_Space);
       },
       {"sEdit3", "sSpeedButton5", "sRadioButton11", "sEdit4", "sEdit5", "sComboBox2", "sRadioButton12",
        "sEdit8", "sCheckBox5", "sButton4", "sButton3", "sListView1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    SetUp();
    c.reach(*this);
    const QStringList expected = kTop + c.lower + QStringList{"sWebLabel1"};
    EXPECT_EQ(walk(true), expected);
    QStringList backward = expected.mid(1);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(walk(false), QStringList{"sEdit1"} + backward);
  }
}

TEST_F(KeyboardTest, SpaceAndEnterActOnEveryKindOfControl) {
  struct Case {
    const char* what;
    QWidget* (*control)(TForm1&);
    Qt::Key key;
    bool (*done)(TForm1&);
  };
  const Case cases[] = {
      {"check box, Space", [](TForm1& f) -> QWidget* { return f.sCheckBox1; }, Qt::Key_Space,
       [](TForm1& f) { return f.sCheckBox1->isChecked(); }},
      {"toggle button, Space", [](TForm1& f) -> QWidget* { return f.sSpeedButton4; }, Qt::Key_Space,
       [](TForm1& f) { return f.sSpeedButton4->isChecked() && !f.sSpeedButton3->isChecked(); }},
      {"radio button, Space", [](TForm1& f) -> QWidget* { return f.sRadioButton12; }, Qt::Key_Space,
       [](TForm1& f) { return f.sRadioButton12->isChecked() && f.sEdit6->isEnabled(); }},
      {"panel switch, Enter", [](TForm1& f) -> QWidget* { return f.sSpeedButton2; }, Qt::Key_Return,
       [](TForm1& f) { return f.sPanel3->isVisible() && !f.sPanel6->isVisible(); }},
      {"help switch, keypad Enter", [](TForm1& f) -> QWidget* { return f.sSpeedButton5; }, Qt::Key_Enter,
       [](TForm1& f) { return f.sPanel8->isVisible(); }},
      {"drop-down list, Space", [](TForm1& f) -> QWidget* { return f.sComboBox2; }, Qt::Key_Space,
       [](TForm1& f) { return f.sComboBox2->view()->isVisible(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    press(c.control(*form), c.key);
    EXPECT_TRUE(c.done(*form));
  }

  // Push buttons and the folder button on Enter, through what they open.
  SetUp();
  form->sSpeedButton5->click();
  press(form->sButton2, Qt::Key_Return);
  EXPECT_FALSE(form->sPanel8->isVisible()) << "返回 on Enter";
  const SeenDialog notice =
      AnswerMessageBox([this] { press(form->sButton4, Qt::Key_Return); }, QMessageBox::Ok);
  EXPECT_EQ(notice.text, QStringLiteral("没有列表,请先列出文件")) << "Ready on Enter";
  const SeenDialog chooser = AnswerNextDialog([this] { press(form->sSpeedButton1, Qt::Key_Return); },
                                              [](QWidget* d) { static_cast<QDialog*>(d)->reject(); });
  EXPECT_TRUE(chooser.seen) << "the folder button on Enter";

  // The date fields open their calendar from the keyboard; Enter there takes the day.
  form->sSpeedButton2->click();
  form->sRadioButton10->click();
  press(form->sDateEdit1, Qt::Key_F4);
  ASSERT_NE(form->sDateEdit1->calendar(), nullptr);
  EXPECT_TRUE(form->sDateEdit1->calendar()->isVisible());
  form->sDateEdit1->calendar()->setSelectedDate(QDate(2024, 2, 29));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_FALSE(form->sDateEdit1->calendar()->isVisible());
  EXPECT_EQ(form->sDateEdit1->text(), QStringLiteral("2024/02/29"));
  press(form->sDateEdit2, Qt::Key_Down, Qt::AltModifier);
  ASSERT_NE(form->sDateEdit2->calendar(), nullptr);
  EXPECT_TRUE(form->sDateEdit2->calendar()->isVisible());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(form->sDateEdit2->calendar()->isVisible());
}

TEST_F(KeyboardTest, EnterInAFieldStartsNothing) {
  addRows({"a.txt"});
  for (QLineEdit* field : {form->sEdit1, form->sEdit3, form->sEdit8}) {
    SCOPED_TRACE(field->objectName().toStdString());
    press(field, Qt::Key_Return);
    EXPECT_FALSE(form->worker()) << "no search started";
    EXPECT_EQ(form->sListView1Rows->index(0, 2).data().toString(), QString()) << "no new names planned";
  }
}

TEST_F(KeyboardTest, TheFocusIsVisibleOnEveryControl) {
  // Every stop of the Tab walk, in both lower panels and with the help
  // shown, looks different with the focus than without it.
  form->sSpeedButton2->click();
  form->sRadioButton5->click();
  form->sRadioButton10->click();
  QStringList stops = walk(true);
  form->sSpeedButton2->click();
  form->sSpeedButton5->click();
  stops += walk(true);
  stops.removeDuplicates();
  form->sSpeedButton2->click();
  for (const QString& name : stops) {
    SCOPED_TRACE(name.toStdString());
    QWidget* w = form->findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr);
    if (!w->isVisible()) form->sSpeedButton2->click();  // the other lower panel
    ASSERT_TRUE(w->isVisible());
    QWidget* elsewhere = w == form->sEdit1 ? static_cast<QWidget*>(form->sListView1) : form->sEdit1;
    elsewhere->setFocus(Qt::TabFocusReason);
    const QImage without = w->grab().toImage();
    w->setFocus(Qt::TabFocusReason);
    const QImage with = w->grab().toImage();
    EXPECT_NE(with, without);
  }
}

TEST_F(KeyboardTest, ListKeysMoveTheCurrentRowToggleAndEdit) {
  addRows({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"});
  QTableView* list = form->sListView1;
  list->setFocus(Qt::TabFocusReason);
  list->setCurrentIndex(form->sListView1Rows->index(0, 1));  // the current cell in another column
  const struct {
    Qt::Key key;
    int row;
  } moves[] = {{Qt::Key_Down, 1}, {Qt::Key_End, 4},      {Qt::Key_Up, 3},
               {Qt::Key_Home, 0}, {Qt::Key_PageDown, 4}, {Qt::Key_PageUp, 0}};
  for (const auto& m : moves) {
    QTest::keyClick(list, m.key);
    EXPECT_EQ(currentRow(), m.row) << QKeySequence(m.key).toString().toStdString();
  }
  EXPECT_EQ(list->currentIndex().column(), 1) << "Home and End change the row, not the column";

  QTest::keyClick(list, Qt::Key_Down);
  ASSERT_TRUE(checked(1));
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_FALSE(checked(1)) << "Space toggles the current row's check box";
  EXPECT_TRUE(checked(0) && checked(2));
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_TRUE(checked(1));

  QTest::keyClick(list, Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_TRUE(editor && list->isAncestorOf(editor)) << "F2 edits the caption in place";
  EXPECT_EQ(editor->text(), QStringLiteral("b.txt"));
  editor->selectAll();
  editor->insert(QStringLiteral("renamed.txt"));
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();  // the delegate commits through the event loop
  EXPECT_EQ(form->sListView1Rows->index(1, 0).data().toString(), QStringLiteral("renamed.txt"));
}

TEST_F(KeyboardTest, TheMenuOpensFromTheKeyboardAtTheCurrentRow) {
  const std::vector<bool> allOff{false, false, false, false, false};
  struct Case {
    const char* rows;
    int count;
    bool select;
    bool checkOne;  // all rows unchecked but the first
    std::vector<bool> items;
  };
  const Case cases[] = {
      {"none", 0, false, false, allOff},
      {"a row selected", 3, true, false, {true, true, true, true, true}},
      {"none selected, none checked", 3, false, false, {false, false, false, true, true}},
      {"none selected, one checked", 3, false, true, {false, true, true, true, true}},
  };
  const struct {
    const char* how;
    std::function<void(QTableView*)> open;
  } ways[] = {
      {"Shift+F10", [](QTableView* v) { QTest::keyClick(v, Qt::Key_F10, Qt::ShiftModifier); }},
      {"the menu key", [](QTableView* v) { QTest::keyClick(v, Qt::Key_Menu); }},
      {"the platform's context-menu event for the menu key",
       [](QTableView* v) {
         QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(5, 5), v->mapToGlobal(QPoint(5, 5)));
         QApplication::sendEvent(v, &e);
       }},
  };
  for (const Case& c : cases) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(c.rows) + ", " + way.how);
      SetUp();
      std::vector<std::string> names;
      for (int i = 0; i < c.count; ++i) names.push_back("row" + std::to_string(i));
      addRows(names);
      if (c.checkOne) {
        form->N5->trigger();  // invert: none checked
        form->sListView1Rows->SetChecked(0, true);
      } else if (c.count > 0 && !c.select) {
        form->N5->trigger();
      }
      QTableView* list = form->sListView1;
      list->setFocus(Qt::TabFocusReason);
      if (c.count > 0) {
        const QModelIndex row1 = form->sListView1Rows->index(1, 0);
        list->selectionModel()->setCurrentIndex(
            row1, c.select ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                           : QItemSelectionModel::Clear);
      }
      way.open(list);
      ASSERT_TRUE(form->PopupMenu1->isVisible());
      EXPECT_EQ((std::vector<bool>{form->N1->isEnabled(), form->N2->isEnabled(), form->N3->isEnabled(),
                                   form->N4->isEnabled(), form->N5->isEnabled()}),
                c.items);
      const QPoint at = list->viewport()->mapFromGlobal(form->PopupMenu1->pos());
      if (c.count > 0)
        EXPECT_TRUE(list->visualRect(form->sListView1Rows->index(1, 0)).contains(at)) << "at the current row";
      else
        EXPECT_EQ(at, QPoint(0, 0)) << "at the list's corner";
      // The first enabled item is current, so that a screen reader has an item
      // to read (once the window's activation for the menu has been reported).
      QAction* first = nullptr;
      for (QAction* a : form->PopupMenu1->actions())
        if (a->isEnabled() && !first) first = a;
      EXPECT_TRUE(WaitUntil([&] { return form->PopupMenu1->activeAction() == first; }, 2000));
      way.open(list);  // a second request while the menu is open opens no second one
      EXPECT_EQ(QApplication::activePopupWidget(), form->PopupMenu1);
      form->PopupMenu1->close();
      EXPECT_FALSE(form->PopupMenu1->isVisible());
    }
  }
}

// The arrow keys in the menu rest on a disabled item too (here "撤销修改",
// with no run to take back), as desktop menus do, so that a screen reader
// can say it is there; Enter on it does nothing and leaves the menu open.
TEST_F(KeyboardTest, TheMenuReachesItsDisabledItemFromTheKeyboard) {
  addRows({"row0", "row1"});
  QTableView* list = form->sListView1;
  list->setFocus(Qt::TabFocusReason);
  list->selectionModel()->setCurrentIndex(form->sListView1Rows->index(0, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QTest::keyClick(list, Qt::Key_Menu);
  ASSERT_TRUE(form->PopupMenu1->isVisible());
  ASSERT_TRUE(WaitUntil([&] { return form->PopupMenu1->activeAction() == form->N1; }, 2000));
  ASSERT_FALSE(form->N6->isEnabled());
  int taken = 0;
  QObject::connect(form->N6, &QAction::triggered, [&] { ++taken; });
  QWidget* menu = form->PopupMenu1;
  QTest::keyClick(menu, Qt::Key_Up);  // from the first item round to the last
  EXPECT_EQ(form->PopupMenu1->activeAction(), form->N6);
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_EQ(taken, 0);
  EXPECT_TRUE(form->PopupMenu1->isVisible());
  for (int i = 0; i < 5; ++i) QTest::keyClick(menu, Qt::Key_Down);
  EXPECT_EQ(form->PopupMenu1->activeAction(), form->N5);
  QTest::keyClick(menu, Qt::Key_Down);
  EXPECT_EQ(form->PopupMenu1->activeAction(), form->N6);
  form->PopupMenu1->close();
}

// The chooser from the keyboard: a folder typed into its field (with or
// without a trailing "/", so that the field's completion list may be open)
// and Enter, or Esc. Whichever way it closes, the window is active again,
// the browse button has the focus and nothing of the chooser stays on
// screen; keys typed then reach the window.
TEST_F(KeyboardTest, TheChooserGivesTheKeyboardBack) {
  TempTree tree;
  tree.dir("chosen/inner");
  tree.dir("chosen-too");
  const QString chosen = QString::fromStdString(tree.path("chosen"));
  struct Case {
    const char* what;
    QString typed;  // empty: Esc
    QString root;   // the search folder afterwards
  };
  const Case cases[] = {
      {"typed without a trailing slash", chosen, chosen + '/'},
      {"typed with a trailing slash", chosen + '/', chosen + '/'},
      {"the inner folder", chosen + "/inner", chosen + "/inner/"},
      {"Esc", QString(), chosen + "/inner/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool typedInto = false;
    const SeenDialog seen =
        AnswerNextDialog([this] { press(form->sSpeedButton1, Qt::Key_Space); },
                         [&](QWidget* d) {
                           auto* field = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                           if (!field) return static_cast<QDialog*>(d)->reject();
                           field->setFocus(Qt::TabFocusReason);
                           typedInto = true;
                           // Keys go where the toolkit would send a key of the keyboard: to an
                           // open pop-up first.
                           auto key = [d](Qt::Key k) {
                             QWidget* to = QApplication::activePopupWidget();
                             if (!to) to = d->focusWidget() ? d->focusWidget() : d;
                             QTest::keyClick(to, k);
                           };
                           if (c.typed.isEmpty()) return key(Qt::Key_Escape);
                           // Typed in one go, as an input method or a paste gives it.
                           field->clear();
                           QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, c.typed, Qt::NoModifier);
                           // Give the completion list its chance to open, as it does for a user.
                           WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 300);

                           key(Qt::Key_Return);
                           // A completion taken by the first Enter leaves the chooser open.
                           if (d->isVisible()) key(Qt::Key_Return);
                         });
    ASSERT_TRUE(seen.seen);
    EXPECT_TRUE(typedInto);
    const bool active = WaitUntil([this] { return QApplication::activeWindow() == form.get(); });

    EXPECT_TRUE(active) << "the window is active again";
    EXPECT_EQ(QApplication::focusWidget(), form->sSpeedButton1) << focused().toStdString();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    QStringList shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w != form.get()) shown << w->metaObject()->className();
    EXPECT_EQ(shown, QStringList()) << "nothing of the chooser stays on screen";
    EXPECT_EQ(QString::fromStdU16String(form->SearchRoot), c.root);
    // The keyboard works the window: Tab goes on from the browse button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("sCheckBox1"));
  }
}

// The help link is a Tab stop; Enter and Space open it (a click too).
TEST_F(KeyboardTest, TheHelpLinkOpensFromTheKeyboard) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    press(form->sWebLabel1, key);
    EXPECT_TRUE(form->sWebLabel1->hasFocus());
  }
  QTest::mouseClick(form->sWebLabel1, Qt::LeftButton);
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(catcher.opened.size(), 4);
  for (const QUrl& u : catcher.opened) EXPECT_EQ(u.scheme(), QStringLiteral("https"));
}

}  // namespace
