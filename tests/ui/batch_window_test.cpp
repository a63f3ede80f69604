// "执行" and "从硬盘上删除" through the real window while their batch runs on
// a worker: the window answers, the statuses and the progress come in, every
// input that would change rows or new names is refused until the batch has
// ended, and closing the window stops the batch after the step under way
// with nothing lost. A batch is caught in the middle of a step by holding a
// move or deletion of the system-call layer, not by timing.
#include <gtest/gtest.h>

#include <QtTest>
#include <QtWidgets>
#include <memory>
#include <thread>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ResultRows.h"
#include "results/ui/ResultModel.h"
#include "support/HoldAtStep.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

using testing_support::AnswerMessageBox;
using testing_support::HoldAtStep;
using testing_support::TempTree;
using testing_support::WaitUntil;

namespace {

constexpr int kRows = 6;

class BatchWindowTest : public testing_support::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (HasFatalFailure()) return;
    // A hand-over before every step, so that what the list shows while a
    // step is held does not depend on timing.
    results::BatchRun::Options options;
    options.flushAfter = std::chrono::milliseconds(0);
    form->SetBatchOptions(options);
    tree.dir("d");
    results::RowBatch batch;
    const results::FolderRef f = results::MakeFolderHere(tree.folder("d"), tree.folder("d"));
    for (int i = 0; i < kRows; ++i) {
      const std::string n = "f" + std::to_string(i);
      tree.file("d/" + n, n);
      batch.Add(f, n, n, true, false);
    }
    form->sListView1Rows->AppendRows(batch);
    rule("g*");
    QTest::mouseClick(form->sButton4, Qt::LeftButton);  // "Ready": g0 ... g5
  }
  void TearDown() override {
    hold.Release();
    WindowFixture::TearDown();
  }

  void rule(const QString& templateText) {
    form->sRadioButton11->click();
    form->sEdit8->setText(templateText);
    form->sEdit4->setText("0");
    form->sEdit5->setText("9");
    form->sComboBox2->setCurrentIndex(0);
    form->sCheckBox5->setChecked(false);
  }
  std::vector<bool> checks() const {
    std::vector<bool> c;
    for (std::size_t r = 0; r < form->sListView1Rows->rows().size(); ++r)
      c.push_back(form->sListView1Rows->rows().Checked(r));
    return c;
  }
  // Puts the focus on row r's caption, with the window active (a message box
  // may have had it).
  void focusRow(int r) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->sListView1->setFocus();
    form->sListView1->setCurrentIndex(form->sListView1Rows->index(r, 0));
    ASSERT_EQ(QApplication::focusWidget(), form->sListView1);
  }
  // A caption editor has the focus.
  bool editing() const {
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    return editor && form->sListView1->isAncestorOf(editor);
  }
  QString panel1() const { return form->sStatusBar1->panel(1)->text(); }
  // Starts the batch of a click answered Yes and waits until its step `at`
  // is held.
  void startHeld(const std::function<void()>& click, const QString& question) {
    const auto seen = AnswerMessageBox(click, QMessageBox::Yes);
    ASSERT_TRUE(seen.seen);
    ASSERT_EQ(seen.text, question);
    ASSERT_NE(form->batch(), nullptr) << "the batch runs on after the click";
    ASSERT_TRUE(hold.WaitReached()) << "the held step was never reached";
  }
  bool batchEnded() {
    return WaitUntil([this] { return !form->batch(); });
  }
  // A click or call that would show a question shows none.
  bool asksNothing(const std::function<void()>& trigger) {
    return !AnswerMessageBox(trigger, QMessageBox::Yes, 200).seen;
  }
  // Closes the window while the held step waits: the step is let go once the
  // batch has been asked to stop, as a step under way ends by itself.
  void closeWhileHeld() {
    results::BatchRun* run = form->batch();
    ASSERT_NE(run, nullptr);
    std::thread releaser([this, run] {
      while (!run->stopping()) std::this_thread::yield();
      hold.Release();
    });
    form->close();
    releaser.join();
    EXPECT_EQ(form->batch(), nullptr) << "closing waits for the batch";
    EXPECT_FALSE(form->isVisible());
  }

  TempTree tree;
  HoldAtStep hold{2};
};

TEST_F(BatchWindowTest, EveryInputThatChangesRowsIsHeldOffWhileMovesRunAndWorksAgainAfter) {
  form->sListView1Rows->SetChecked(5, false);
  fsys::ScopedSystemCalls scoped(hold);
  startHeld([this] { QTest::mouseClick(form->sButton3, Qt::LeftButton); }, QStringLiteral("确认修改?"));

  // The third move is under way: the first two statuses are in, and the
  // status bar says what is done and how far.
  ASSERT_TRUE(WaitUntil([this] { return column(3).mid(0, 2) == QStringList({"OK", "OK"}); }));
  EXPECT_EQ(column(3).mid(2), QStringList({"", "", "", ""}));
  ASSERT_TRUE(WaitUntil([this] { return panel1().startsWith(QStringLiteral("执行 3/6")); }))
      << panel1().toStdString();
  EXPECT_TRUE(panel1().contains(QString::fromStdString(tree.folder("d")))) << panel1().toStdString();

  // The buttons.
  EXPECT_FALSE(form->sButton1->isEnabled());
  EXPECT_FALSE(form->sButton3->isEnabled());
  EXPECT_FALSE(form->sButton4->isEnabled());
  rule("h*");  // what "Ready" would plan now
  QTest::mouseClick(form->sButton4, Qt::LeftButton);
  form->sButton4Click();
  EXPECT_EQ(column(2), QStringList({"g0", "g1", "g2", "g3", "g4", "g5"})) << "no new name changes";
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  form->sButton1Click();
  EXPECT_EQ(form->worker(), nullptr) << "no search starts";
  EXPECT_FALSE(form->Searching);
  EXPECT_TRUE(asksNothing([this] { form->sButton3Click(); })) << "no second batch";

  // The menu.
  form->PopupMenu1Popup(form->PopupMenu1);
  for (QAction* item : {form->N1, form->N2, form->N3, form->N4, form->N5})
    EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
  form->sListView1->selectRow(1);
  form->N2Click();
  form->N4Click();
  form->N5Click();
  EXPECT_TRUE(asksNothing([this] { form->N3Click(); }));
  EXPECT_EQ(form->sListView1Rows->rowCount(), kRows);
  EXPECT_EQ(checks(), (std::vector<bool>{true, true, true, true, true, false}));

  // The list: no caption edited in place, no check mark clicked.
  auto* view = form->sListView1;
  focusRow(0);
  QTest::keyClick(view, Qt::Key_F2);
  EXPECT_FALSE(editing());
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_EQ(checks(), (std::vector<bool>{true, true, true, true, true, false}));
  const QRect box = view->visualRect(form->sListView1Rows->index(5, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(box.left() + 8, box.center().y()));
  EXPECT_FALSE(form->sListView1Rows->rows().Checked(5));
  EXPECT_FALSE(form->sListView1Rows->setData(form->sListView1Rows->index(0, 0), "typed", Qt::EditRole));
  EXPECT_EQ(column(0), QStringList({"f0", "f1", "f2", "f3", "f4", "f5"}));

  hold.Release();
  ASSERT_TRUE(batchEnded());
  EXPECT_EQ(column(3), QStringList({"OK", "OK", "OK", "OK", "OK", "OK"}));
  EXPECT_EQ(tree.contents(),
            (std::vector<std::string>{"d/g0=f0", "d/g1=f1", "d/g2=f2", "d/g3=f3", "d/g4=f4", "d/g5=f5"}));
  EXPECT_EQ(panel1(), QStringLiteral("执行 6/6"));

  // Everything works again.
  EXPECT_TRUE(form->sButton1->isEnabled());
  EXPECT_TRUE(form->sButton3->isEnabled());
  EXPECT_TRUE(form->sButton4->isEnabled());
  QTest::mouseClick(form->sButton4, Qt::LeftButton);
  EXPECT_EQ(column(2), QStringList({"h0", "h1", "h2", "h3", "h4", "h5"}));
  focusRow(0);
  QTest::keyClick(view, Qt::Key_Space);
  EXPECT_FALSE(form->sListView1Rows->rows().Checked(0));
  QTest::keyClick(view, Qt::Key_F2);
  EXPECT_TRUE(editing());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(box.left() + 8, box.center().y()));
  EXPECT_TRUE(form->sListView1Rows->rows().Checked(5)) << "the click on the check box that was refused";
  form->PopupMenu1Popup(form->PopupMenu1);
  EXPECT_TRUE(form->N5->isEnabled());
  form->N5Click();
  EXPECT_EQ(checks(), (std::vector<bool>{true, false, false, false, false, false}));
  const auto again = AnswerMessageBox([this] { form->sButton3Click(); }, QMessageBox::No);
  EXPECT_EQ(again.text, QStringLiteral("确认修改?"));
}

TEST_F(BatchWindowTest, TheKeyboardFocusComesBackToTheButtonWhenTheBatchEnds) {
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->sButton3->setFocus(Qt::TabFocusReason);
  fsys::ScopedSystemCalls scoped(hold);
  startHeld([this] { QTest::keyClick(form->sButton3, Qt::Key_Space); }, QStringLiteral("确认修改?"));
  EXPECT_NE(form->focusWidget(), form->sButton3) << "a disabled button keeps no focus";
  hold.Release();
  ASSERT_TRUE(batchEnded());
  EXPECT_EQ(form->focusWidget(), form->sButton3);
}

TEST_F(BatchWindowTest, ClosingDuringMovesStopsAfterTheMoveUnderWayAndLosesNothing) {
  for (int r = 0; r < kRows; ++r) form->sListView1Rows->SetStatus(r, results::Status::Error);
  fsys::ScopedSystemCalls scoped(hold);
  startHeld([this] { QTest::mouseClick(form->sButton3, Qt::LeftButton); }, QStringLiteral("确认修改?"));
  closeWhileHeld();
  EXPECT_EQ(column(3), QStringList({"OK", "OK", "OK", "ERROR", "ERROR", "ERROR"}))
      << "the move under way completes; the rows not reached keep their status";
  EXPECT_EQ(tree.contents(),
            (std::vector<std::string>{"d/f3=f3", "d/f4=f4", "d/f5=f5", "d/g0=f0", "d/g1=f1", "d/g2=f2"}));
}

TEST_F(BatchWindowTest, DeletingCheckedRowsRunsTheSameWay) {
  form->sListView1Rows->SetChecked(1, false);
  fsys::ScopedSystemCalls scoped(hold);
  startHeld([this] { form->N3->trigger(); }, QStringLiteral("确认要删除吗?"));  // rows 0, 2, 3, 4, 5
  ASSERT_TRUE(WaitUntil([this] { return panel1().startsWith(QStringLiteral("删除 3/5")); }))
      << panel1().toStdString();
  EXPECT_FALSE(form->sButton1->isEnabled());
  EXPECT_FALSE(form->sButton3->isEnabled());
  EXPECT_FALSE(form->sButton4->isEnabled());
  form->PopupMenu1Popup(form->PopupMenu1);
  EXPECT_FALSE(form->N3->isEnabled());
  EXPECT_TRUE(asksNothing([this] { form->N3Click(); }));
  form->N5Click();
  EXPECT_EQ(checks(), (std::vector<bool>{true, false, true, true, true, true}));
  EXPECT_EQ(form->sListView1Rows->rowCount(), kRows) << "the rows go when the batch ends";

  hold.Release();
  ASSERT_TRUE(batchEnded());
  EXPECT_EQ(tree.entries("d"), std::vector<std::string>{"f1"});
  EXPECT_EQ(column(0), QStringList{"f1"});
  EXPECT_TRUE(form->sButton3->isEnabled());
  form->PopupMenu1Popup(form->PopupMenu1);
  EXPECT_TRUE(form->N5->isEnabled());
}

TEST_F(BatchWindowTest, ClosingDuringDeletionsStopsAfterTheOneUnderWay) {
  fsys::ScopedSystemCalls scoped(hold);
  startHeld([this] { form->N3->trigger(); }, QStringLiteral("确认要删除吗?"));
  closeWhileHeld();
  EXPECT_EQ(tree.contents(), (std::vector<std::string>{"d/f3=f3", "d/f4=f4", "d/f5=f5"}));
  EXPECT_EQ(column(0), QStringList({"f3", "f4", "f5"})) << "the rows of the deleted entries are gone";
}

}  // namespace
