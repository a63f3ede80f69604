// The window's search over a file system where every request waits
// (tools/slowfs): the same rows in the same order as over the local tree,
// with any number of folders read at once; "停止" and closing the window
// during a slow search end the search, and its readers end by themselves. A
// share that stops answering is named in the status bar followed by
// "（无响应）"; one that goes away during a search leaves the count of
// folders it could not read there, and lists no file under a size class it
// cannot tell; one gone before the search is told by a notice. Skips with a
// message where the mount cannot be had.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QtTest>
#include <QtWidgets>
#include <memory>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ui/ResultModel.h"
#include "search/FolderWalk.h"
#include "search/SearchRun.h"
#include "support/SlowMount.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

using testing_support::SlowMount;
using testing_support::TempTree;
using testing_support::ThreadsNamed;
using testing_support::WaitUntil;

namespace {

class SlowMountWindowTest : public testing_support::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (HasFatalFailure()) return;
    form->sCheckBox1->setChecked(true);
    form->sCheckBox2->setChecked(true);
    form->sCheckBox3->setChecked(true);
  }
  bool idle() const { return testing_support::Idle(*form) && !form->worker(); }
  // The rows as name and folder below the search folder.
  QStringList rows(const std::string& below) const {
    const QString prefix = QString::fromStdString(below + "/");
    QStringList l;
    for (int r = 0; r < form->sListView1Rows->rowCount(); ++r) {
      QString folder = form->sListView1Rows->index(r, 1).data().toString();
      if (folder.startsWith(prefix)) folder.remove(0, prefix.size());
      l << folder + "|" + form->sListView1Rows->index(r, 0).data().toString();
    }
    return l;
  }
  QStringList search(const std::string& folder, int readers) {
    root(folder);
    form->SetSearchReaders(readers);
    if (!form->sSpeedButton3->isChecked()) form->sSpeedButton3->click();
    QTest::mouseClick(form->sButton1, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([this] { return idle(); }, 120000));
    return rows(folder);
  }
  // Starts a search of folder and waits for its first rows.
  void startSlowSearch(const std::string& folder) {
    root(folder);
    QTest::mouseClick(form->sButton1, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return form->sListView1Rows->rowCount() > 0; }, 60000));
    ASSERT_EQ(form->sButton1->text(), QStringLiteral("停止")) << "the search is over already";
  }
};

// Folders of small and large files, below "top".
void SmallAndLarge(TempTree& t, int folders, int below) {
  for (int d = 0; d < folders; ++d)
    for (int s = 0; s < below; ++s)
      for (int f = 0; f < 4; ++f)
        t.sized("top/d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f) + ".bin",
                f % 2 ? 200 * 1024 : 10);
}

// Many folders, so that a search on a slow mount lasts. The trees are searched
// below the mount's root, which counts as a whole drive.
void ManyFolders(TempTree& t, int top, int below) {
  for (int d = 0; d < top; ++d)
    for (int s = 0; s < below; ++s) t.dir("top/d" + std::to_string(d) + "/s" + std::to_string(s));
}

TEST_F(SlowMountWindowTest, SameRowsInTheSameOrderAsOverTheLocalTree) {
  TempTree tree;
  for (int d = 0; d < 5; ++d) {
    for (int f = 0; f < 80; ++f)
      tree.sized("top/d" + std::to_string(d) + "/budget report " + std::to_string(f) + ".txt",
                 f % 2 ? 150 * 1024 : f);
    tree.file("top/d" + std::to_string(d) + "/inner/.hidden/预算 " + std::to_string(d) + ".txt");
  }
  SlowMount mount(tree.root(), 100);
  if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();

  struct Case {
    const char* name;
    QString keyword;
    QRadioButton* sizeClass;
  };
  for (const Case& k :
       {Case{"everything", "", form->sRadioButton1}, Case{"keyword", "预算", form->sRadioButton1},
        Case{"size class 2", "", form->sRadioButton2}}) {
    form->sEdit1->setText(k.keyword);
    k.sizeClass->click();
    const QStringList local = search(tree.path("top"), 0);
    ASSERT_FALSE(local.isEmpty()) << k.name;
    for (int readers : {0, 3, search::FolderWalk::kAutoReaders, 48})
      EXPECT_EQ(search(mount.root() + "/top", readers), local) << k.name << ", readers " << readers;
  }
}

TEST_F(SlowMountWindowTest, StopEndsTheSearchAndItsReaders) {
  TempTree tree;
  ManyFolders(tree, 30, 100);
  SlowMount mount(tree.root(), 10000);
  if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
  startSlowSearch(mount.root() + "/top");
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  EXPECT_FALSE(form->Searching);
  // A generous bound: what is left to do after a stop is short.
  ASSERT_TRUE(WaitUntil([this] { return idle(); }, 120000));
  EXPECT_LT(form->sListView1Rows->rowCount(), 30 * 101);
  // Readers still in a request (10 ms each) when the window went idle end
  // by themselves.
  EXPECT_TRUE(WaitUntil(
      [] { return ThreadsNamed("read-ahead") == 0 && search::ThreadSearch::LeftBehind() == 0; }, 60000))
      << "a reader outlived the search";
}

TEST_F(SlowMountWindowTest, ClosingEndsTheSearchAndItsReaders) {
  TempTree tree;
  ManyFolders(tree, 30, 100);
  SlowMount mount(tree.root(), 10000);
  if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
  startSlowSearch(mount.root() + "/top");
  form->close();
  EXPECT_EQ(form->worker(), nullptr) << "the worker has ended before the window goes";
  EXPECT_FALSE(form->Searching);
  EXPECT_LT(form->sListView1Rows->rowCount(), 30 * 101);
  EXPECT_TRUE(WaitUntil(
      [] { return ThreadsNamed("read-ahead") == 0 && search::ThreadSearch::LeftBehind() == 0; }, 60000))
      << "a reader outlived the search";
}

// A share that goes away during a size-class search: no row for a file
// whose size could not be read (each listed row is one the local tree lists
// too), and the status bar counts the folders left unread.
TEST_F(SlowMountWindowTest, AShareGoneDuringASizeClassSearchListsOnlyMatchingFilesAndCountsWhatItLost) {
  TempTree tree;
  SmallAndLarge(tree, 40, 20);
  form->sRadioButton2->click();
  const QStringList local = search(tree.path("top"), 0);
  ASSERT_EQ(local.size(), 40 * 20 * 2 + 40 * 20 + 40) << "small files and folders";
  // Slow enough that the readers are far from done when the first rows show.
  SlowMount mount(tree.root(), 5000);
  if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
  form->SetSearchReaders(search::FolderWalk::kAutoReaders);
  startSlowSearch(mount.root() + "/top");
  // Held first, so that the search is surely not over when the share goes.
  ASSERT_TRUE(mount.Hang());
  ASSERT_NE(form->worker(), nullptr) << "the search is over already";
  ASSERT_TRUE(mount.Vanish());
  ASSERT_TRUE(WaitUntil([this] { return idle(); }, 60000));
  const QStringList slow = rows(mount.root() + "/top");
  EXPECT_LT(slow.size(), local.size());
  for (const QString& row : slow) EXPECT_TRUE(local.contains(row)) << row.toStdString() << " does not match";
  const QString panel = form->sStatusBar1->panel(1)->text();
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^有 (\\d+) 个文件夹无法读取$")).match(panel);
  ASSERT_TRUE(m.hasMatch()) << panel.toStdString();
  EXPECT_GT(m.captured(1).toInt(), 0);
}

// A share that stops answering: within a few seconds the status bar names
// the folder the search waits on, followed by "（无响应）", while the window
// goes on answering; once the share answers again the text goes, and a
// search that lost nothing ends without a word of it.
TEST_F(SlowMountWindowTest, AShareThatStopsAnsweringIsNamedInTheStatusBar) {
  TempTree tree;
  ManyFolders(tree, 30, 20);
  SlowMount mount(tree.root(), 500);
  if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
  const QString unanswered = QStringLiteral("（无响应）");
  // The share stops answering before the search starts: a search of these
  // 600 folders may otherwise be over before the share stops, on a busy
  // machine where the first rows show late.
  root(mount.root() + "/top");
  ASSERT_TRUE(mount.Hang());
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  ASSERT_NE(form->worker(), nullptr);
  auto panel = [this] { return form->sStatusBar1->panel(1)->text(); };
  ASSERT_TRUE(WaitUntil([&] { return panel().endsWith(unanswered); }, 20000)) << panel().toStdString();
  const QString waitedOn = panel().chopped(unanswered.size());
  EXPECT_TRUE(waitedOn.startsWith(QString::fromStdString(mount.root() + "/top/"))) << waitedOn.toStdString();
  EXPECT_TRUE(waitedOn.endsWith(QLatin1Char('/'))) << waitedOn.toStdString();
  EXPECT_EQ(form->sButton1->text(), QStringLiteral("停止"));
  ASSERT_TRUE(mount.Answer());
  ASSERT_TRUE(WaitUntil([this] { return idle(); }, 120000));
  EXPECT_FALSE(panel().endsWith(unanswered)) << panel().toStdString();
  EXPECT_FALSE(panel().contains(QStringLiteral("无法读取"))) << panel().toStdString();
  EXPECT_EQ(form->sListView1Rows->rowCount(), 30 * 21) << "every folder listed once the share answered";
}

// A share gone before the search: the notice "无法读取搜索位置" with OK, and
// no row.
TEST_F(SlowMountWindowTest, AShareGoneBeforeTheSearchIsToldByANotice) {
  TempTree tree;
  tree.file("top/a.txt");
  SlowMount mount(tree.root(), 100);
  if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
  root(mount.root() + "/top");
  ASSERT_TRUE(mount.Vanish());
  const testing_support::SeenDialog seen = testing_support::AnswerMessageBox(
      [this] { QTest::mouseClick(form->sButton1, Qt::LeftButton); }, QMessageBox::Ok, 20000);
  ASSERT_TRUE(seen.seen) << "no notice";
  EXPECT_EQ(seen.title, QStringLiteral("提示"));
  EXPECT_EQ(seen.text, QStringLiteral("无法读取搜索位置"));
  EXPECT_EQ(seen.buttons, QMessageBox::Ok);
  EXPECT_TRUE(WaitUntil([this] { return idle(); }, 20000));
  EXPECT_EQ(form->sListView1Rows->rowCount(), 0);
}

}  // namespace
