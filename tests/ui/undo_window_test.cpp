// Taking back the last "执行" through the real window: the menu item N6
// ("撤销修改") and Ctrl+Z in the list, the question before, what comes back
// on disk (checked by file content), the statuses, and when the record of
// the run is forgotten.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QtTest>
#include <QtWidgets>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ui/ResultModel.h"
#include "support/HoldAtStep.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

using testing_support::AnswerMessageBox;
using testing_support::HoldAtStep;
using testing_support::SeenDialog;
using testing_support::TempTree;
using testing_support::WaitUntil;

namespace {

// Status text of a row whose move was taken back. Rows whose own rename failed keep ERROR through
// an undo, so the tests swap only OK for this text and back.
const QString kUndone = QStringLiteral("已撤销");

// The members are public because the lambdas in the test tables and LetGo reach them through an
// UndoWindowTest reference, which protected access would refuse.
class UndoWindowTest : public testing_support::WindowFixture {
 public:
  // Also called by hand at the top of each pass in the tests that loop over cases, so that every
  // case starts from a fresh setup with no record of a run.
  void SetUp() override {
    WindowFixture::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so the check is needed before
    // the window is touched here.
    if (HasFatalFailure()) return;
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  // A search of the folder with sub-folders and folders listed.
  void search(const std::string& folder, const QString& keyword = {}) {
    // The keyword field is written on each call, so a call without a keyword also clears the one
    // left by the search before it.
    root(folder);
    form->sCheckBox1->setChecked(true);
    form->sCheckBox2->setChecked(true);
    form->sEdit1->setText(keyword);
    // The qualification is needed: the overload with parameters hides the base function, and an
    // unqualified call without arguments would not compile.
    WindowFixture::search();
  }
  // Fills the new-name column in number mode; nothing moves on disk until run(). The template's *
  // becomes the counter, so "n*" from 0 gives n0, n1 and so on down the list.
  void numbers(const QString& templ, const QString& start, const QString& end) {
    form->sRadioButton11->click();
    retype(form->sEdit8, templ);
    retype(form->sEdit4, start);
    retype(form->sEdit5, end);
    QTest::mouseClick(form->sButton4, Qt::LeftButton);
  }
  // The letter counterpart of numbers(), with its own radio button and its own start and end
  // fields; the template field and the button are shared.
  void letters(const QString& templ, const QString& start, const QString& end) {
    form->sRadioButton12->click();
    retype(form->sEdit8, templ);
    retype(form->sEdit6, start);
    retype(form->sEdit7, end);
    QTest::mouseClick(form->sButton4, Qt::LeftButton);
  }
  // The batches run on a worker; these wait until they have ended.
  bool batchEnded() {
    // The window gives out a null batch once the work is over. The result is false if that takes
    // longer than 20 seconds, so callers have to check it.
    return WaitUntil([this] { return !form->batch(); }, 20000);
  }
  // Statuses and disk are settled only after the wait, not when the question is answered. EXPECT
  // is used because a gtest ASSERT cannot stand in a function that returns a value.
  SeenDialog run() {
    const SeenDialog seen =
        AnswerMessageBox([this] { QTest::mouseClick(form->sButton3, Qt::LeftButton); }, QMessageBox::Yes);
    EXPECT_TRUE(batchEnded());
    return seen;
  }
  // With No as the answer no batch starts, so the wait ends at once and the same helper serves
  // both answers.
  SeenDialog undo(QMessageBox::StandardButton answer = QMessageBox::Yes) {
    const SeenDialog seen = AnswerMessageBox([this] { form->N6->trigger(); }, answer);
    EXPECT_TRUE(batchEnded());
    return seen;
  }
  QStringList statuses() const { return column(3); }
  // The offscreen platform gives the window back no activation when a
  // question box closes, as a window manager does; keys need it.
  void focus(QWidget* w) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    w->setFocus();
    // A failed ASSERT leaves only this helper, not the calling test; the key press after it would
    // still be sent.
    ASSERT_EQ(QApplication::focusWidget(), w);
  }
  // Gives the first row with that name, or -1 if there is none.
  int row(const QString& name) const { return static_cast<int>(column(0).indexOf(name)); }
  // Runs the menu's popup handler without showing the menu, then reads N1 to N6 in order. N6 is
  // also read directly in other tests, right after a run or an undo, so its state must not depend
  // on the menu being opened.
  std::vector<bool> enabled() {
    form->PopupMenu1Popup(form->PopupMenu1);
    return {form->N1->isEnabled(), form->N2->isEnabled(), form->N3->isEnabled(),
            form->N4->isEnabled(), form->N5->isEnabled(), form->N6->isEnabled()};
  }
};

TEST_F(UndoWindowTest, ARunAndItsUndoGiveBackTheTreeInNumberAndLetterMode) {
  const struct {
    const char* mode;
    std::function<void(UndoWindowTest&)> plan;
  } modes[] = {
      {"number mode", [](UndoWindowTest& t) { t.numbers("n*", "0", "9"); }},
      {"letter mode", [](UndoWindowTest& t) { t.letters("n*", "a", "z"); }},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    SetUp();
    TempTree tree;
    // Each file holds its own name as content and contents() gives "path=content", so a comparison
    // shows which file ended up where, not just that the names exist.
    for (const char* f : {"a.txt", "b.jpg", "c", "sub/d.txt", "sub/e"}) tree.fileNamedContent(f);
    const std::vector<std::string> start = tree.contents();
    search(tree.root());
    // Five files and the folder sub.
    ASSERT_EQ(form->sListView1Rows->rowCount(), 6);
    const QStringList names = column(0), folders = column(1);
    m.plan(*this);
    const QStringList newNames = column(2);
    ASSERT_FALSE(form->N6->isEnabled()) << "nothing to take back before a run";

    run();
    // The folder is listed before its entries: its rows fail, the rest move.
    QStringList expected;
    // The folder sub itself lies in the root, so its row is OK. The rows of d.txt and e have a
    // folder ending in /sub/, a path that is gone once sub is renamed: four OK and two ERROR.
    for (const QString& f : folders) expected << (f.endsWith(QStringLiteral("/sub/")) ? "ERROR" : "OK");
    ASSERT_EQ(statuses(), expected);
    ASSERT_NE(tree.contents(), start);
    EXPECT_TRUE(form->N6->isEnabled());

    const SeenDialog asked = undo();
    EXPECT_EQ(asked.text, QStringLiteral("确认撤销修改?"));
    EXPECT_EQ(asked.title, QStringLiteral("提示"));
    EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(tree.contents(), start) << "every file is back under its name, in its folder";
    // ERROR does not contain OK, so the two failed rows stay as they are: they never moved and
    // there is nothing to take back.
    expected.replaceInStrings(QStringLiteral("OK"), kUndone);
    EXPECT_EQ(statuses(), expected);
    EXPECT_EQ(column(0), names);
    EXPECT_EQ(column(1), folders);
    EXPECT_EQ(column(2), newNames) << "the rows keep their new names, for the next run";
    // The rows must still be checked, or the second run below would have nothing to work on.
    for (int r = 0; r < form->sListView1Rows->rowCount(); ++r)
      EXPECT_EQ(form->sListView1Rows->index(r, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_FALSE(form->N6->isEnabled()) << "the record is forgotten";

    run();  // the same run again works as the first one did
    expected.replaceInStrings(kUndone, QStringLiteral("OK"));
    EXPECT_EQ(statuses(), expected);
    undo();
    EXPECT_EQ(tree.contents(), start);
  }
}

// A chain whose names free each other (2.txt -> 3.txt, then 1.txt ->
// 2.txt), an entry listed twice, and entries listed before their folder:
// searches with a keyword, each added to the list.
TEST_F(UndoWindowTest, ChainsRowsListedTwiceAndEntriesBeforeTheirFolder) {
  TempTree tree;
  for (const char* f : {"1.txt", "2.txt", "d/x.txt", "d/y.txt"}) tree.fileNamedContent(f);
  const std::vector<std::string> start = tree.contents();
  // Add mode is set before the searches, so each of the five appends its rows and the list order
  // is the order of the searches.
  QTest::mouseClick(form->sSpeedButton4, Qt::LeftButton);  // add to the list
  // The keywords pick out single entries: "2" finds 2.txt, "1" finds 1.txt (searched twice for the
  // double row) and "d" finds only the folder, since x.txt and y.txt have no d in them.
  search(tree.root(), QStringLiteral("2"));
  search(tree.root(), QStringLiteral("1"));
  search(tree.root(), QStringLiteral("1"));
  search(tree.path("d"));
  search(tree.root(), QStringLiteral("d"));
  const QStringList names = column(0);
  ASSERT_EQ(names.size(), 6);
  EXPECT_EQ(names.mid(0, 3), (QStringList{"2.txt", "1.txt", "1.txt"}));
  EXPECT_EQ(names[5], "d");
  // A start above the end counts down, and the count runs on past the end: six rows starting at 3
  // reach -2. The folder has no extension, so its name is plain -2.
  numbers("*", "3", "0");  // 3.txt, 2.txt, 1.txt, 0.txt, -1.txt, -2
  ASSERT_EQ(column(2), (QStringList{"3.txt", "2.txt", "1.txt", "0.txt", "-1.txt", "-2"}));
  run();
  ASSERT_EQ(statuses(), (QStringList{"OK", "OK", "ERROR", "OK", "OK", "OK"}))
      << "the second 1.txt row finds its entry moved";
  // names[3] and names[4] stand for x.txt and y.txt in the order they were listed, so the check
  // does not rely on which came first.
  ASSERT_EQ(tree.contents(),
            (std::vector<std::string>{"-2/-1.txt=" + names[4].toStdString(),
                                      "-2/0.txt=" + names[3].toStdString(), "2.txt=1.txt", "3.txt=2.txt"}));

  // This works only from the newest move to the oldest. The folder must be d again before its two
  // files can be found under d, and 2.txt must become 1.txt before 3.txt can take the name 2.txt.
  undo();
  EXPECT_EQ(statuses(), (QStringList{kUndone, kUndone, "ERROR", kUndone, kUndone, kUndone}));
  EXPECT_EQ(tree.contents(), start);
}

// Three kinds of interference: the old name is taken (a), another file stands under the new name
// (b), and the entry has gone elsewhere (c). Undo must neither overwrite nor move a stranger, and
// must still bring back the other rows.
TEST_F(UndoWindowTest, WhatAnotherProgramChangedIsLeftAloneAndItsRowsSayError) {
  TempTree tree;
  for (const char* f : {"a", "b", "c", "d", "e"}) tree.fileNamedContent(f);
  tree.dir("elsewhere");
  search(tree.root());
  form->sCheckBox5->setChecked(false);
  letters("n*", "a", "z");  // a..e -> na..ne, elsewhere -> n?
  run();
  const int a = row("a"), b = row("b"), c = row("c");
  ASSERT_EQ(statuses().count(QStringLiteral("OK")), 6);
  // The new names are read from the list rather than written out, as the letter each entry gets
  // depends on its place in the list.
  const std::string na = form->sListView1Rows->index(a, 2).data().toString().toStdString();
  const std::string nb = form->sListView1Rows->index(b, 2).data().toString().toStdString();
  const std::string nc = form->sListView1Rows->index(c, 2).data().toString().toStdString();
  const std::string elsewhere =
      form->sListView1Rows->index(row("elsewhere"), 2).data().toString().toStdString();

  tree.file("a", "intruder under an old name");
  ASSERT_EQ(::rename(tree.path(nb).c_str(), tree.path("kept-b").c_str()), 0);
  // The name nb exists again but belongs to a different file, so a check by name alone would move
  // the intruder to b.
  tree.file(nb, "intruder under a new name");
  // The folder was renamed by the run as well, so c goes into it under its new name. When the undo
  // renames the folder back, c travels along and ends at elsewhere/ with its new name.
  ASSERT_EQ(::rename(tree.path(nc).c_str(), tree.path(elsewhere + "/" + nc).c_str()), 0);

  undo();
  const QStringList s = statuses();
  EXPECT_EQ(s[a], "ERROR");
  EXPECT_EQ(s[b], "ERROR");
  EXPECT_EQ(s[c], "ERROR");
  EXPECT_EQ(s.count(kUndone), 3) << "d, e and the folder come back";
  std::vector<std::string> expected = {"a=intruder under an old name",   "d=d",      "e=e",
                                       "elsewhere/" + nc + "=c",         "kept-b=b", na + "=a",
                                       nb + "=intruder under a new name"};
  // contents() comes sorted, and the generated names decide where the entries fall, so the
  // expected list is sorted too.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree.contents(), expected);
}

TEST_F(UndoWindowTest, TheRecordIsForgottenByANewListARemovalAndTheNextRun) {
  const struct {
    const char* what;
    std::function<void(UndoWindowTest&, TempTree&)> act;
    // True where the record must be gone after the act, false where an undo must still work.
    bool forgotten;
  } cases[] = {
      {"a search that adds to the list",
       [](UndoWindowTest& t, TempTree& tree) {
         QTest::mouseClick(t.form->sSpeedButton4, Qt::LeftButton);
         t.search(tree.root());
       },
       false},
      {"a search that starts a new list", [](UndoWindowTest& t, TempTree& tree) { t.search(tree.root()); },
       true},
      {"removing a row from the list",
       [](UndoWindowTest& t, TempTree&) {
         t.form->sListView1->selectRow(0);
         t.form->N2->trigger();
       },
       true},
      {"deleting a file",
       [](UndoWindowTest& t, TempTree& tree) {
         // The rows still carry the old names: one is taken again, to be deleted.
         tree.file(t.column(0)[0].toStdString(), "new");
         t.form->sListView1->selectRow(0);
         AnswerMessageBox([&t] { t.form->N3->trigger(); }, QMessageBox::Yes);
         // Deleting runs as a batch too, so the disk is read only after it has ended.
         EXPECT_TRUE(t.batchEnded());
       },
       true},
      {"answering No to deleting",
       [](UndoWindowTest& t, TempTree&) {
         t.form->sListView1->selectRow(0);
         AnswerMessageBox([&t] { t.form->N3->trigger(); }, QMessageBox::No);
       },
       false},
      {"answering No to the next run",
       [](UndoWindowTest& t, TempTree&) {
         AnswerMessageBox([&t] { QTest::mouseClick(t.form->sButton3, Qt::LeftButton); }, QMessageBox::No);
       },
       false},
      {"the next run", [](UndoWindowTest& t, TempTree&) { t.run(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    TempTree tree;
    for (const char* f : {"a", "b"}) tree.fileNamedContent(f);
    search(tree.root());
    form->sCheckBox5->setChecked(false);
    numbers("n*", "0", "9");
    run();
    ASSERT_TRUE(form->N6->isEnabled());
    c.act(*this, tree);
    // Taken after the act, since some acts change the disk themselves; the key press below must
    // leave exactly this state.
    const std::vector<std::string> now = tree.contents();
    EXPECT_EQ(form->N6->isEnabled(), !c.forgotten);
    if (c.forgotten) {
      focus(form->sListView1);
      // The key is tried as well as the menu item, with Yes as the answer, so a question that did
      // appear would go on to an undo. The short limit bounds the wait for a box that should not
      // come.
      const SeenDialog none =
          AnswerMessageBox([this] { QTest::keyClick(form->sListView1, Qt::Key_Z, Qt::ControlModifier); },
                           QMessageBox::Yes, 300);
      EXPECT_FALSE(none.seen) << "nothing to take back";
      EXPECT_EQ(tree.contents(), now);
    } else {
      // An enabled item alone would not prove that the record survived, so the undo is carried out
      // and the disk compared.
      undo();
      EXPECT_EQ(tree.contents(), (std::vector<std::string>{"a=a", "b=b"}));
    }
  }
}

// The second run's record holds only its own moves: what the first run
// moved stays moved.
TEST_F(UndoWindowTest, OnlyTheLastRunIsTakenBack) {
  TempTree tree;
  for (const char* f : {"a", "b", "n1"}) tree.fileNamedContent(f);
  // Two keyword searches list a and b but leave out n1, which is only there to block the new name
  // of b.
  search(tree.root(), QStringLiteral("a"));
  QTest::mouseClick(form->sSpeedButton4, Qt::LeftButton);
  search(tree.root(), QStringLiteral("b"));
  form->sCheckBox5->setChecked(false);
  numbers("n*", "0", "9");  // a -> n0, b -> n1 (taken)
  run();
  ASSERT_EQ(statuses(), (QStringList{"OK", "ERROR"}));
  tree.remove("n1");
  // The first row fails this time because a is already n0. The new record therefore holds b -> n1
  // alone, and the undo leaves n0 in place.
  run();  // a is gone now, b -> n1 works
  ASSERT_EQ(statuses(), (QStringList{"ERROR", "OK"}));
  undo();
  EXPECT_EQ(statuses(), (QStringList{"ERROR", kUndone}));
  EXPECT_EQ(tree.contents(), (std::vector<std::string>{"b=b", "n0=a"}));
}

TEST_F(UndoWindowTest, TheMenuWithItsSixthItem) {
  ASSERT_EQ(form->PopupMenu1->actions().size(), 6);
  EXPECT_EQ(form->PopupMenu1->actions()[5], form->N6);
  EXPECT_EQ(form->findChild<QAction*>(QStringLiteral("N6")), form->N6);
  EXPECT_EQ(form->N6->text(), QStringLiteral("撤销修改"));
  EXPECT_EQ(form->N6->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z)) << "the key shown in the menu";

  const std::vector<bool> allOff(6, false);
  EXPECT_EQ(enabled(), allOff) << "no rows";
  TempTree tree;
  for (const char* f : {"a", "b"}) tree.fileNamedContent(f);
  search(tree.root());
  // No row is selected yet, which keeps N1 off. The rows are checked, and that is enough for N2
  // and N3.
  EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, true, true, false})) << "rows, no run";
  numbers("n*", "0", "9");
  run();
  EXPECT_EQ(enabled(), (std::vector<bool>{false, true, true, true, true, true})) << "after a run";
  // With no row checked and none selected, N2 and N3 go off, while N4 and N5 need only rows in the
  // list. N6 depends on the record and stays on.
  form->N5->trigger();  // none checked
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, true, true, true}));
  form->sListView1->selectRow(1);
  EXPECT_EQ(enabled(), (std::vector<bool>(6, true))) << "a row selected";
  undo(QMessageBox::No);
  EXPECT_EQ(enabled(), (std::vector<bool>(6, true))) << "No keeps the record";
  undo();
  // The selection outlasts the undo, so N1 stays on and only N6 changes.
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, true, false})) << "after the undo";

  // What a screen reader finds: the caption as the name, the key as the
  // item's key binding, as for the other items.
  focus(form->sListView1);
  // Opens the menu by keyboard, so the accessible items are read from the menu as it is really
  // shown.
  QTest::keyClick(form->sListView1, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_TRUE(form->PopupMenu1->isVisible());
  QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(form->PopupMenu1);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->childCount(), 6);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(menu->child(i)->text(QAccessible::Name), form->PopupMenu1->actions()[i]->text());
  QAccessibleInterface* item = menu->child(5);
  EXPECT_EQ(item->role(), QAccessible::MenuItem);
  EXPECT_EQ(item->text(QAccessible::Name), QStringLiteral("撤销修改"));
  // Compared in the platform's native spelling of the key, not in the portable one.
  EXPECT_EQ(item->text(QAccessible::Accelerator),
            QKeySequence(Qt::CTRL | Qt::Key_Z).toString(QKeySequence::NativeText));
  // The undo above used up the record, and the accessible state must say so too.
  EXPECT_TRUE(item->state().disabled);
  form->PopupMenu1->close();
}

TEST_F(UndoWindowTest, CtrlZInTheListAsksAndNoChangesNothing) {
  TempTree tree;
  for (const char* f : {"a", "b"}) tree.fileNamedContent(f);
  search(tree.root());
  form->sCheckBox5->setChecked(false);
  numbers("n*", "0", "9");
  run();
  const std::vector<std::string> moved = tree.contents();
  ASSERT_EQ(moved, (std::vector<std::string>{"n0=" + column(0)[0].toStdString(),
                                             "n1=" + column(0)[1].toStdString()}));

  focus(form->sEdit8);
  const SeenDialog elsewhere = AnswerMessageBox(
      [this] { QTest::keyClick(form->sEdit8, Qt::Key_Z, Qt::ControlModifier); }, QMessageBox::Yes, 300);
  EXPECT_FALSE(elsewhere.seen) << "the key belongs to the list";
  EXPECT_EQ(tree.contents(), moved);

  focus(form->sListView1);
  const SeenDialog no = AnswerMessageBox(
      [this] { QTest::keyClick(form->sListView1, Qt::Key_Z, Qt::ControlModifier); }, QMessageBox::No);
  ASSERT_TRUE(no.seen);
  EXPECT_EQ(no.text, QStringLiteral("确认撤销修改?"));
  EXPECT_EQ(tree.contents(), moved) << "No changes nothing";
  EXPECT_EQ(statuses(), (QStringList{"OK", "OK"}));
  EXPECT_TRUE(form->N6->isEnabled());

  // The focus is set again because the question box took the activation away.
  focus(form->sListView1);
  const SeenDialog yes = AnswerMessageBox(
      [this] { QTest::keyClick(form->sListView1, Qt::Key_Z, Qt::ControlModifier); }, QMessageBox::Yes);
  ASSERT_TRUE(yes.seen);
  // The question was answered directly here, not through undo(), so the wait for the worker has to
  // be written out.
  ASSERT_TRUE(batchEnded());
  EXPECT_EQ(tree.contents(), (std::vector<std::string>{"a=a", "b=b"}));
  EXPECT_EQ(statuses(), (QStringList{kUndone, kUndone}));
}

// The undo runs as applying does: on the batch worker, with its progress in
// the status bar and every input that would change rows held off. A move
// back is held in the system-call layer, so nothing depends on timing.
class UndoBatchTest : public UndoWindowTest {
 public:
  // The run is completed before a test installs the holding system calls, so none of its moves is
  // counted or held; the count begins with the undo. The files f0 to f5 become g0 to g5.
  void SetUp() override {
    UndoWindowTest::SetUp();
    results::BatchRun::Options options;
    options.flushAfter = std::chrono::milliseconds(0);  // a hand-over before every step
    form->SetBatchOptions(options);
    for (int i = 0; i < 6; ++i) tree.fileNamedContent("f" + std::to_string(i));
    start = tree.contents();
    search(tree.root());
    form->sCheckBox5->setChecked(false);
    numbers("g*", "0", "9");
    run();
    ASSERT_EQ(statuses(), QStringList(6, QStringLiteral("OK")));
  }
  // Starts the undo, answered Yes, and waits until its third move back is
  // held.
  void startHeld() {
    // undo() cannot be used here: it waits for the batch to end, which a held move prevents.
    const SeenDialog seen = AnswerMessageBox([this] { form->N6->trigger(); }, QMessageBox::Yes);
    ASSERT_TRUE(seen.seen);
    ASSERT_EQ(seen.text, QStringLiteral("确认撤销修改?"));
    ASSERT_NE(form->batch(), nullptr) << "the undo runs on after the answer";
    hold.WaitReached();
  }
  QString panel1() const { return form->sStatusBar1->panel(1)->text(); }
  // True if no question appears within the limit. The trigger is often a handler called directly,
  // so that a disabled menu item or button cannot hide a handler that still asks.
  bool asksNothing(const std::function<void()>& trigger) {
    return !AnswerMessageBox(trigger, QMessageBox::Yes, 200).seen;
  }

  TempTree tree;
  std::vector<std::string> start;
  // Steps count from 0: the moves back of rows 5 and 4 pass as steps 0 and 1, and that of row 3 is
  // held as step 2.
  HoldAtStep hold{2};
};

// Lets a held step go and waits for the batch, also when a check failed.
struct LetGo {
  HoldAtStep& hold;
  UndoWindowTest& test;
  // A failed ASSERT returns from the test at once, which would leave the worker held for good. On
  // the normal path the step has been released already, so Release() must stand being called
  // twice.
  ~LetGo() {
    hold.Release();
    test.batchEnded();
  }
};

TEST_F(UndoBatchTest, TheUndoRunsOnTheWorkerWithInputsHeldOff) {
  fsys::ScopedSystemCalls scoped(hold);
  // Declared after the scoped calls and so destroyed before them: the batch ends while the holding
  // layer is still installed and is not left using calls that have been taken away.
  LetGo letGo{hold, *this};
  startHeld();
  const QString ok = QStringLiteral("OK");
  ASSERT_TRUE(WaitUntil([&] {
    return statuses() == QStringList({ok, ok, ok, ok, kUndone, kUndone});
  })) << "the newest moves come back first";
  // The count includes the move under way: two rows are back and the third is held.
  ASSERT_TRUE(WaitUntil([this] { return panel1().startsWith(QStringLiteral("撤销 3/6")); }))
      << panel1().toStdString();

  form->PopupMenu1Popup(form->PopupMenu1);
  for (QAction* item : {form->N1, form->N2, form->N3, form->N4, form->N5, form->N6})
    EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
  // The handler is called directly, past the disabled item, so it has to refuse by itself while a
  // batch runs.
  EXPECT_TRUE(asksNothing([this] { form->N6Click(); })) << "no second undo";
  focus(form->sListView1);
  EXPECT_TRUE(asksNothing([this] { QTest::keyClick(form->sListView1, Qt::Key_Z, Qt::ControlModifier); }));
  EXPECT_TRUE(asksNothing([this] { form->sButton3Click(); })) << "no run meanwhile";
  EXPECT_FALSE(form->sButton1->isEnabled());
  EXPECT_FALSE(form->sButton4->isEnabled());
  // A row is selected first, so that N2Click() would have something to remove.
  form->sListView1->selectRow(1);
  form->N2Click();
  EXPECT_EQ(form->sListView1Rows->rowCount(), 6) << "no row removed";

  hold.Release();
  ASSERT_TRUE(batchEnded());
  EXPECT_EQ(statuses(), QStringList(6, kUndone));
  EXPECT_EQ(tree.contents(), start);
  EXPECT_EQ(panel1(), QStringLiteral("撤销 6/6"));
  EXPECT_FALSE(form->N6->isEnabled()) << "the record is forgotten";
  EXPECT_TRUE(form->sButton3->isEnabled());
  EXPECT_TRUE(form->sButton4->isEnabled());
  form->PopupMenu1Popup(form->PopupMenu1);
  EXPECT_TRUE(form->N2->isEnabled());
  EXPECT_FALSE(form->N6->isEnabled());
}

TEST_F(UndoBatchTest, ClosingDuringTheUndoStopsAfterTheMoveUnderWayAndLosesNothing) {
  fsys::ScopedSystemCalls scoped(hold);
  LetGo letGo{hold, *this};
  startHeld();
  // Fetched here and handed to the thread. The pointer stays valid while the thread polls it,
  // because the batch cannot end before the held step is released, and it is not used after that.
  results::BatchRun* batch = form->batch();
  ASSERT_NE(batch, nullptr);
  // close() blocks this thread until the batch ends, so the release has to come from another one.
  // Waiting for stopping() first makes sure the stop arrives while the third move is held;
  // otherwise further moves could slip through and the result would vary.
  std::thread releaser([this, batch] {
    while (!batch->stopping()) std::this_thread::yield();
    hold.Release();
  });
  form->close();
  // A std::thread destroyed without being joined ends the program, so no check that can return
  // early stands between its start and this line.
  releaser.join();
  EXPECT_EQ(form->batch(), nullptr) << "closing waits for the batch";
  const QString ok = QStringLiteral("OK");
  EXPECT_EQ(statuses(), QStringList({ok, ok, ok, kUndone, kUndone, kUndone}))
      << "the move under way completes; the rows not reached keep their status";
  std::vector<std::string> names;
  // The list is still filled after close(), which hides the window but leaves the form to the
  // fixture.
  for (const QString& n : column(0)) names.push_back(n.toStdString());
  // Rows 3 to 5 are back under their names; 0 to 2 still carry g0 to g2.
  std::vector<std::string> expected = {"g0=" + names[0],          "g1=" + names[1],
                                       "g2=" + names[2],          names[3] + "=" + names[3],
                                       names[4] + "=" + names[4], names[5] + "=" + names[5]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(tree.contents(), expected);
}

}  // namespace
