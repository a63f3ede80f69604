// The search through the real window: the button's three states, the
// question before a whole-drive search, new record and append, the status
// panel, errors of the size and date fields, and closing during a search.
#include <gtest/gtest.h>

#include <QtTest>
#include <QtWidgets>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // The folder's own entries first, then its sub-folders in name order (".hidden"
  // before "sub"), a hidden one walked too.
  EXPECT_EQ(column(0), (QStringList{"a.txt", "c.txt", "b.txt"}));
  EXPECT_EQ(column(1)[2], QString::fromStdString(tree.folder("sub")));
  EXPECT_EQ(panel(1), QString::fromStdString(tree.folder("sub"))) << "the last folder walked";
  EXPECT_EQ(panel(2), QStringLiteral("Count:3"));
}

// Two copies of one folder made in opposite orders (listed differently by
// the kernel where the file system keeps the order entries were made in)
// give the same rows, in name order, so that a numbering follows the names.
TEST_F(SearchWindowTest, EntriesInNameOrderWhateverOrderTheyWereMadeIn) {
  const std::vector<std::string> made = {"a10.txt", "第2集.mp4",  "A1.txt",    "sub10/b2", "a2.txt",
                                         "sub2/b",  "第10集.mp4", "sub10/b10", "中.txt",   "b.TXT"};
  const QStringList expected = {"A1.txt",     "a2.txt", "a10.txt", "b.TXT", "第2集.mp4",
                                "第10集.mp4", "中.txt", "b",       "b2",    "b10"};
  const std::string base = testing_support::CreationOrderBase();
  std::vector<QStringList> lists;
  for (bool reversed : {false, true}) {
    std::optional<TempTree> tree;
    if (base.empty()) {
      tree.emplace();
    } else {
      tree.emplace(base);
    }
    std::vector<std::string> order = made;
    if (reversed) std::reverse(order.begin(), order.end());
    for (const std::string& m : order) tree->file(m);
    root(tree->root());
    form->sCheckBox1->setChecked(true);
    search();
    lists.push_back(column(0));
  }
  EXPECT_EQ(lists[0], expected);
  EXPECT_EQ(lists[1], expected);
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
