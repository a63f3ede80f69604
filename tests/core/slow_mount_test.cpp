// The walk over a file system where every request waits (tools/slowfs, a
// FUSE mount of a local tree that caches nothing): the same rows in the same
// order as over the local tree itself, with any number of folders read at
// once, for criteria that need names only and criteria that need sizes and
// times; a stop during a slow walk ends it and its readers. Skips with a
// message where the mount cannot be had. And where reads of a local tree
// block waiting for the device, the read-ahead grows as it does on a share,
// and lists the same.
// The mount itself can stop answering and go away while a test runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/Cp936.h"
#include "base/SystemCalls.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "support/FakeSystemCalls.h"
#include "support/SlowMount.h"
#include "support/TempTree.h"

namespace {

using search::Criteria;
using search::CriteriaStore;
using testing_support::SlowMount;
using testing_support::TempTree;
using testing_support::ThreadsNamed;

// Every row a walk listed, relative to its root: folder, name, folder bit.
struct Recorder : search::WalkSink {
  std::size_t rootLength = 0;
  std::vector<std::string> rows;
  std::size_t entered = 0;
  std::function<void(std::size_t)> onEnter;  // with the number of folders entered so far
  void FolderEntered(const search::WalkFolderState&) override {
    ++entered;
    if (onEnter) onEnter(entered);
  }
  void EntryPassed(const search::WalkFolderState& f, const search::WalkEntry& e) override {
    rows.push_back(std::string(f.disk().substr(rootLength)) + std::string(e.diskName()) +
                   (e.isFolder() ? "/" : ""));
  }
};

std::vector<std::string> Walk(const std::string& root, const Criteria& c, int readers) {
  CriteriaStore store(c);
  std::atomic<bool> searching{true};
  Recorder r;
  r.rootLength = root.size() + 1;
  search::FolderWalk walk({root, root}, store, searching, r, search::FolderWalk::Options{readers});
  walk.Run();
  return std::move(r.rows);
}

std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return "at " + std::to_string(i) + ": " + a[i] + " / " + b[i];
  return "sizes " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

Criteria Everything() {
  Criteria c;
  c.showFolders = true;
  c.includeHidden = true;
  c.subFolders = true;
  return c;
}

// Folders of several listing pages, nesting, hidden entries, sizes on both
// sides of 100 KB, old and new times, a link to a folder, an empty folder.
void MakeTree(TempTree& t) {
  t.sized("top.bin", 300 * 1024);
  t.file("月预算.txt", "x");
  t.file(".hidden.txt");
  t.dir("empty");
  for (int d = 0; d < 6; ++d) {
    const std::string folder = "folder" + std::to_string(d) + "/";
    for (int f = 0; f < 120; ++f) {
      const std::string name = folder + "a_rather_long_file_name_" + std::to_string(f) + ".txt";
      t.sized(name, f % 3 == 0 ? 200 * 1024 : 10 * f);
      if (f % 5 == 0) t.setMtime(name, 1500000000 + f);
    }
    t.file(folder + "deeper/still/月预算-" + std::to_string(d) + ".doc");
    t.file(folder + ".secret/re.txt");
  }
  t.symlink("folder1", "link-to-folder");
}

struct Case {
  const char* name;
  std::function<void(Criteria&)> set;
};

TEST(SlowMount, SameRowsInTheSameOrderAsOverTheLocalTree) {
  TempTree tree;
  MakeTree(tree);
  SlowMount mount(tree.root(), 100);
  if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();

  const std::vector<Case> cases = {
      {"everything", [](Criteria&) {}},
      {"keyword", [](Criteria& c) { c.keyword = cp936::FromDisk("月预算").text; }},
      {"size class 2, no hidden",
       [](Criteria& c) {
         c.sizeMode = 2;
         c.includeHidden = false;
       }},
      {"date class 5",
       [](Criteria& c) {
         c.dateMode = 5;
         c.fromDate = "2017/01/01";
         c.toDate = "2017/12/31";
       }},
  };
  for (const Case& k : cases) {
    Criteria c = Everything();
    k.set(c);
    const std::vector<std::string> local = Walk(tree.root(), c, 0);
    ASSERT_FALSE(local.empty()) << k.name;
    for (int readers : {0, 1, 4, search::FolderWalk::kAutoReaders, 48}) {
      const std::vector<std::string> slow = Walk(mount.root(), c, readers);
      EXPECT_TRUE(local == slow) << k.name << ", readers " << readers << ": " << FirstDifference(local, slow);
    }
  }
  EXPECT_EQ(ThreadsNamed("read-ahead"), 0);
}

TEST(SlowMount, AStopEndsTheWalkAndItsReaders) {
  TempTree tree;
  for (int d = 0; d < 40; ++d)
    for (int s = 0; s < 10; ++s)
      for (int f = 0; f < 3; ++f)
        tree.file("d" + std::to_string(d) + "/s" + std::to_string(s) + "/f" + std::to_string(f));
  SlowMount mount(tree.root(), 2000);
  if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();

  for (int readers : {search::FolderWalk::kAutoReaders, 48}) {
    for (int sizeMode : {1, 2}) {
      Criteria c = Everything();
      c.sizeMode = sizeMode;
      CriteriaStore store(c);
      std::atomic<bool> searching{true};
      Recorder r;
      r.rootLength = mount.root().size() + 1;
      // The stop comes while the readers are deep in the tree.
      r.onEnter = [&](std::size_t entered) {
        if (entered == 3) searching = false;
      };
      auto done = std::async(std::launch::async, [&] {
        search::FolderWalk walk({mount.root(), mount.root()}, store, searching, r,
                                search::FolderWalk::Options{readers});
        walk.Run();
      });
      // A generous bound: the walk goes on only with folders still pending
      // above, each ending at its first entry.
      ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready)
          << "readers " << readers << ", size class " << sizeMode;
      done.get();
      EXPECT_LT(r.rows.size(), 40u * 11 * 4) << "the walk went on after the stop";
      EXPECT_EQ(ThreadsNamed("read-ahead"), 0) << "a reader outlived the walk";
    }
  }
}

// The share goes away once the walk has read the start folder: the entries
// it lists then have no size or time to tell, so a size class lists none of
// them, and without a class all are listed (nothing asked of them).
TEST(SlowMount, EntriesOfAShareGoneAfterTheirListingPassNoSizeClass) {
  TempTree tree;
  for (int f = 0; f < 40; ++f) tree.sized("f" + std::to_string(f) + ".txt", f % 2 ? 200 * 1024 : 10);
  tree.file("sub/inner.txt", "x");
  for (int sizeMode : {1, 2, 4}) {
    for (int readers : {0, search::FolderWalk::kAutoReaders}) {
      Criteria c = Everything();
      c.sizeMode = sizeMode;
      const std::vector<std::string> local = Walk(tree.root(), c, 0);
      SlowMount mount(tree.root(), 100);
      if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
      CriteriaStore store(c);
      std::atomic<bool> searching{true};
      Recorder r;
      r.rootLength = mount.root().size() + 1;
      r.onEnter = [&](std::size_t entered) {
        if (entered == 1) {
          EXPECT_TRUE(mount.Vanish());
        }
      };
      search::FolderWalk walk({mount.root(), mount.root()}, store, searching, r,
                              search::FolderWalk::Options{readers});
      walk.Run();
      const std::string what =
          "size class " + std::to_string(sizeMode) + ", readers " + std::to_string(readers);
      if (sizeMode == 1) {
        // The start folder's entries. A reader may have listed "sub" in the
        // moment before the share went; the walk alone never enters it.
        std::vector<std::string> expected(local.begin(), local.end());
        std::erase(expected, std::string("sub/inner.txt"));
        std::vector<std::string> got = r.rows;
        if (readers != 0) std::erase(got, std::string("sub/inner.txt"));
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        EXPECT_TRUE(got == expected) << what << ": " << FirstDifference(expected, got);
      } else if (readers == 0) {
        // A folder's size is 0 without asking.
        const std::vector<std::string> folderOnly =
            sizeMode == 2 ? std::vector<std::string>{"sub/"} : std::vector<std::string>{};
        EXPECT_TRUE(r.rows == folderOnly) << what << ": " << FirstDifference(folderOnly, r.rows);
      }
      // Whatever readers fetched before the share went is right.
      for (const std::string& row : r.rows)
        EXPECT_NE(std::find(local.begin(), local.end(), row), local.end()) << what << ": " << row;
    }
  }
  EXPECT_EQ(ThreadsNamed("read-ahead"), 0);
}

// The errno of a stat of path, 0 when it succeeds.
int StatError(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

TEST(SlowMount, HangsUntilAnsweredAndVanishes) {
  TempTree tree;
  tree.file("f.txt", "x");
  SlowMount mount(tree.root(), 100);
  if (!mount.mounted()) GTEST_SKIP() << mount.skipReason();
  const std::string file = mount.root() + "/f.txt";
  ASSERT_EQ(StatError(file), 0);

  // Hung: a request waits until the share answers again, then succeeds.
  ASSERT_TRUE(mount.Hang());
  auto held = std::async(std::launch::async, [&] { return StatError(file); });
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(mount.Answer());
  ASSERT_EQ(held.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(held.get(), 0);

  // Gone: every request fails with ENOTCONN, the held ones too.
  ASSERT_TRUE(mount.Hang());
  held = std::async(std::launch::async, [&] { return StatError(file); });
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(mount.Vanish());
  ASSERT_EQ(held.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(held.get(), ENOTCONN);
  EXPECT_EQ(StatError(mount.root() + "/elsewhere"), ENOTCONN);
  EXPECT_EQ(StatError(mount.root()), ENOTCONN);

  // Back: answered as before; and a mount left hanging still unmounts.
  ASSERT_TRUE(mount.Answer());
  EXPECT_EQ(StatError(file), 0);
  ASSERT_TRUE(mount.Hang());
  EXPECT_TRUE(mount.Unmount());
}

TEST(ReadingWaits, ReadsThatBlockMakeTheReadAheadGrowAndListTheSame) {
  if (search::DefaultReaders() == 0) GTEST_SKIP() << "one core: a search on a local disk reads nothing ahead";
  TempTree tree;
  MakeTree(tree);
  for (int d = 0; d < 150; ++d) tree.file("more/f" + std::to_string(d) + "/x.txt");
  for (int sizeMode : {1, 2}) {
    Criteria c = Everything();
    c.sizeMode = sizeMode;
    const std::vector<std::string> plain = Walk(tree.root(), c, 0);
    // Reading a folder blocks for a while waiting for the device, as it does
    // on a cold disk.
    testing_support::FakeSystemCalls blocking;
    blocking.readDelayUs = 1000;
    blocking.deviceBytesPerRead = 4096;
    fsys::ScopedSystemCalls installed(blocking);
    CriteriaStore store(c);
    std::atomic<bool> searching{true};
    Recorder r;
    r.rootLength = tree.root().size() + 1;
    // As many readers as the cores give to start with.
    search::FolderWalk walk({tree.root(), tree.root()}, store, searching, r,
                            search::FolderWalk::Options{search::FolderWalk::kAutoReaders});
    walk.Run();
    EXPECT_TRUE(plain == r.rows) << "size class " << sizeMode << ": " << FirstDifference(plain, r.rows);
    EXPECT_TRUE(walk.readAheadFigures().waits) << "size class " << sizeMode;
    EXPECT_EQ(walk.readAheadFigures().readers, search::ReadAhead::kWaitingReaders)
        << "size class " << sizeMode;
  }
  EXPECT_EQ(ThreadsNamed("read-ahead"), 0);
}

}  // namespace
