// The search through the real window: the button's three states, the
// question before a whole-drive search, new record and append, the status
// panel, errors of the size and date fields, and closing during a search.
#include <gtest/gtest.h>

#include <QtTest>
#include <QtWidgets>
#include <memory>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ui/ResultModel.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

using testing_support::AnswerMessageBox;
using testing_support::SeenDialog;
using testing_support::TempTree;
using testing_support::WaitUntil;

namespace {

class SearchWindowTest : public testing_support::WindowFixture {
 protected:
  QString panel(int i) const { return form->sStatusBar1->panel(i)->text(); }
};

TEST_F(SearchWindowTest, ListsInPreOrderAndShowsTheLastFolder) {
  TempTree tree;
  tree.file("a.txt");
  tree.file("sub/b.txt");
  tree.file(".hidden/c.txt");
  tree.file(".d.txt");
  root(tree.root());
  search();
  EXPECT_EQ(column(0), QStringList{"a.txt"}) << "sub-folders are off at start";
  form->sCheckBox1->setChecked(true);
  search();
  QStringList names = column(0);
  ASSERT_EQ(names.size(), 3);
  EXPECT_EQ(names[0], "a.txt") << "the folder's own entries come first";
  EXPECT_TRUE(names.contains("b.txt") && names.contains("c.txt")) << "a hidden folder is walked";
  const int b = names.indexOf("b.txt");
  EXPECT_EQ(column(1)[b], QString::fromStdString(tree.folder("sub")));
  EXPECT_TRUE(panel(1).startsWith(QString::fromStdString(tree.root())));
  EXPECT_EQ(panel(2), QStringLiteral("Count:3"));
}

TEST_F(SearchWindowTest, NewRecordClearsAndAppendKeeps) {
  TempTree tree;
  tree.file("x.txt");
  root(tree.root());
  search();
  search();
  EXPECT_EQ(column(0), QStringList{"x.txt"});
  QTest::mouseClick(form->sSpeedButton4, Qt::LeftButton);
  search();
  EXPECT_EQ(column(0), (QStringList{"x.txt", "x.txt"}));
}

TEST_F(SearchWindowTest, StopDisablesTheButtonUntilTheWorkerHasEnded) {
  TempTree tree;
  tree.file("x.txt");
  root(tree.root());
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  EXPECT_EQ(form->sButton1->text(), QStringLiteral("停止"));
  EXPECT_TRUE(form->sButton1->isEnabled());
  EXPECT_TRUE(form->Searching);
  QTest::mouseClick(form->sButton1, Qt::LeftButton);  // before the worker's hand-offs ran
  EXPECT_FALSE(form->Searching);
  EXPECT_EQ(form->sButton1->text(), QStringLiteral("停止"));
  EXPECT_FALSE(form->sButton1->isEnabled());
  ASSERT_TRUE(WaitUntil([this] { return idle(); }));
  EXPECT_EQ(form->worker(), nullptr);
}

TEST_F(SearchWindowTest, WholeDriveWithoutKeywordAsksFirst) {
  root("/");
  form->sCheckBox1->setChecked(true);
  const SeenDialog no =
      AnswerMessageBox([this] { QTest::mouseClick(form->sButton1, Qt::LeftButton); }, QMessageBox::No);
  ASSERT_TRUE(no.seen);
  EXPECT_EQ(no.text, QStringLiteral("没有关键字的搜索结果毫无意义，是否继续?"));
  EXPECT_EQ(no.title, QStringLiteral("提示"));
  EXPECT_EQ(no.icon, int(QMessageBox::Warning));
  EXPECT_TRUE(idle());
  EXPECT_FALSE(form->Searching);
  EXPECT_EQ(form->worker(), nullptr);
  EXPECT_EQ(form->focusWidget(), form->sEdit1) << "the focus goes to the keyword";

  // With a keyword, or without sub-folders, nothing is asked.
  form->sEdit1->setText("no-such-name-anywhere-9f3b");
  form->sCheckBox1->setChecked(false);
  const SeenDialog none =
      AnswerMessageBox([this] { QTest::mouseClick(form->sButton1, Qt::LeftButton); }, QMessageBox::No, 300);
  EXPECT_FALSE(none.seen);
  ASSERT_TRUE(WaitUntil([this] { return idle(); }, 20000));
}

TEST_F(SearchWindowTest, ABadSizeBoundEndsTheSearchAndIsShown) {
  TempTree tree;
  tree.file("a.txt");
  tree.file("b.txt");
  root(tree.root());
  QTest::mouseClick(form->sSpeedButton2, Qt::LeftButton);
  form->sRadioButton5->click();
  form->sDecimalSpinEdit1->edit()->setText(QString());
  const SeenDialog seen =
      AnswerMessageBox([this] { QTest::mouseClick(form->sButton1, Qt::LeftButton); }, QMessageBox::Ok, 10000);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, QStringLiteral("'' is not a valid integer value."));
  EXPECT_EQ(seen.icon, int(QMessageBox::Critical));
  EXPECT_TRUE(idle()) << "the search is not left stuck";
  EXPECT_FALSE(form->Searching);
  EXPECT_EQ(form->sListView1Rows->rowCount(), 0);
}

TEST_F(SearchWindowTest, ClosingDuringASearchEndsItFirstAndLosesNoRow) {
  TempTree tree;
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 50; ++f) tree.file("d" + std::to_string(d) + "/f" + std::to_string(f));
  root(tree.root());
  form->sCheckBox1->setChecked(true);
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  QTest::qWait(1);
  form->close();
  EXPECT_EQ(form->worker(), nullptr) << "the worker has ended before the window goes";
  EXPECT_FALSE(form->Searching);
  // Whatever the walk passed is listed, with no gap: every folder's rows
  // are whole, except perhaps the last one's.
  const QStringList folders = column(1);
  QMap<QString, int> perFolder;
  for (const QString& f : folders) perFolder[f]++;
  int partial = 0;
  for (auto it = perFolder.begin(); it != perFolder.end(); ++it) partial += it.value() != 50;
  EXPECT_LE(partial, 1);
  if (!folders.isEmpty()) {
    EXPECT_EQ(panel(2), QStringLiteral("Count:%1").arg(folders.size()));
  }
}

}  // namespace
