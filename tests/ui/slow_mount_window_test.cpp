// The window's search over a file system where every request waits
// (tools/slowfs): the same rows in the same order as over the local tree,
// with any number of folders read at once; "停止" and closing the window
// during a slow search end the search, and its readers end by themselves. Skips with a message
// where the mount cannot be had.
#include <gtest/gtest.h>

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

}  // namespace
