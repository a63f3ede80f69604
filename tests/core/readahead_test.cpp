// The read-ahead changes nothing a search finds: over generated trees the
// walk with readers lists the same rows in the same order, enters the same
// folders and ends in the same folder as the walk without, for several
// reader counts and criteria, with criteria changed and a stop during the
// walk, and through the worker. Where folders vanish or become unreadable
// during the walk, the result differs at most by what really changed. The
// readers keep within the open-file limit in a deep chain and leave no
// handle open.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/ConversionError.h"
#include "base/SystemCalls.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "search/ReadBudget.h"
#include "search/SearchRun.h"
#include "search/WaitWatch.h"
#include "support/Child.h"
#include "support/FakeSystemCalls.h"
#include "support/GeneratedTree.h"
#include "support/SlowMount.h"
#include "support/TempTree.h"

namespace {

using search::Criteria;
using search::CriteriaStore;
using search::WalkEntry;
using search::WalkFolderState;
using testing_support::TempTree;

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using testing_support::GeneratedTree;

// Everything a walk reported, in order.
struct Recorder : search::WalkSink {
  std::size_t rootLength = 0;
  std::vector<std::string> rows;  // folder text, name, exactness, folder bit
  std::vector<std::string> entered;
  std::function<void(std::size_t)> onRow;  // with the number of rows so far
  void FolderEntered(const WalkFolderState& f) override { entered.emplace_back(f.disk().substr(rootLength)); }
  void EntryPassed(const WalkFolderState& f, const WalkEntry& e) override {
    rows.push_back(std::string(f.disk().substr(rootLength)) + std::string(e.diskName()) + "|" +
                   std::string(f.text().substr(rootLength)) + std::string(e.name()) +
                   (e.nameExact() ? "" : "~") + (e.isFolder() ? "/" : ""));
    if (onRow) onRow(rows.size());
  }
};

struct Result {
  std::vector<std::string> rows, entered;
  std::string last;
};

// Walks root with the given readers; change (when set) runs after every row
// with the store and the number of rows so far.
Result Walk(const std::string& root, const Criteria& criteria, int readers,
            const std::function<void(CriteriaStore&, std::atomic<bool>&, std::size_t)>& change = {}) {
  CriteriaStore store(criteria);
  std::atomic<bool> searching{true};
  Recorder r;
  r.rootLength = root.size() + 1;
  if (change) r.onRow = [&](std::size_t n) { change(store, searching, n); };
  search::FolderWalk walk({root, root}, store, searching, r, search::FolderWalk::Options{readers});
  walk.Run();
  return {std::move(r.rows), std::move(r.entered), std::string(walk.current().disk())};
}

// The first row that differs, for a short message.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return "at " + std::to_string(i) + ": " + a[i] + " / " + b[i];
  return "sizes " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

void ExpectSame(const Result& plain, const Result& ahead, const std::string& what) {
  EXPECT_TRUE(plain.rows == ahead.rows) << what << " rows " << FirstDifference(plain.rows, ahead.rows);
  EXPECT_TRUE(plain.entered == ahead.entered)
      << what << " folders " << FirstDifference(plain.entered, ahead.entered);
  EXPECT_EQ(plain.last, ahead.last) << what;
}

int LowestFreeHandle() {
  const int probe = ::open("/", O_RDONLY | O_CLOEXEC);
  ::close(probe);
  return probe;
}

Criteria Everything() {
  Criteria c;
  c.showFolders = true;
  c.includeHidden = true;
  c.subFolders = true;
  return c;
}

// A size class whose size text is no number: the filter raises a
// ConversionError at the first entry it tests the size of.
void SizeTextThatIsNoNumber(Criteria& c) {
  c.sizeMode = 5;
  c.sizeDirection = std::string(search::kAtLeast);
  c.sizeBound = "many";
}

struct CriteriaCase {
  const char* name;
  std::function<void(Criteria&)> set;
};

const std::vector<CriteriaCase>& CriteriaCases() {
  static const std::vector<CriteriaCase> cases = {
      {"everything", [](Criteria&) {}},
      {"keyword", [](Criteria& c) { c.keyword = "re"; }},
      {"keyword, case, no folders or hidden",
       [](Criteria& c) {
         c.keyword = "Re";
         c.matchCase = true;
         c.showFolders = false;
         c.includeHidden = false;
       }},
      {"size class 2", [](Criteria& c) { c.sizeMode = 2; }},
      {"size class 5 at most 1 MB",
       [](Criteria& c) {
         c.sizeMode = 5;
         c.sizeDirection = std::string(search::kAtMost);
         c.sizeBound = "1";
       }},
      {"date class 4", [](Criteria& c) { c.dateMode = 4; }},
      {"date class 5",
       [](Criteria& c) {
         c.dateMode = 5;
         c.fromDate = "2024/03/01";
         c.toDate = "2025/06/30";
       }},
      {"sub-folders off", [](Criteria& c) { c.subFolders = false; }},
  };
  return cases;
}

class GeneratedTrees : public ::testing::TestWithParam<std::pair<long, long>> {};

TEST_P(GeneratedTrees, SameRowsInTheSameOrderWithAnyReaders) {
  const auto [n, seed] = GetParam();
  const std::string root = GeneratedTree(n, seed);
  ASSERT_FALSE(root.empty()) << "cannot generate the tree with " << testing_support::MakeTreeProgram();
  const int freeBefore = LowestFreeHandle();
  for (const CriteriaCase& k : CriteriaCases()) {
    Criteria c = Everything();
    k.set(c);
    const Result plain = Walk(root, c, 0);
    ASSERT_FALSE(plain.entered.empty());
    for (int readers : {1, 2, 4, 8})
      ExpectSame(plain, Walk(root, c, readers), std::string(k.name) + ", readers " + std::to_string(readers));
  }
  EXPECT_EQ(LowestFreeHandle(), freeBefore) << "a handle was left open";
}

INSTANTIATE_TEST_SUITE_P(SeedsAndSizes, GeneratedTrees,
                         ::testing::Values(std::make_pair(5000L, 1L), std::make_pair(5000L, 2L),
                                           std::make_pair(20000L, 3L), std::make_pair(20000L, 4L)));

// Changes made during the walk at a given row, so at the same point with and
// without readers: a size class that needs sizes the readers did not fetch,
// sub-folders switched off and on again, a stop.
// Every folder record that rows point to carries the identity of the folder
// whose entries were read, with readers and without, also where the chosen
// folder is a link or lies below one (the folder the walk entered counts).
TEST(ReadAhead, FolderRecordsCarryTheIdentityOfTheFolderRead) {
  testing_support::TempTree t;
  for (const char* f : {"tree/a", "tree/b/c", "tree/b/d/e", "tree/f/g", "tree/f/h/i/j"}) t.file(f);
  t.symlink(t.path("tree"), "link");
  t.symlink(t.path(), "up");
  struct Check : search::WalkSink {
    std::string root;  // the chosen folder's text
    std::string real;  // where it really is
    std::size_t rows = 0;
    bool slow = false;  // the walk lingers in the first sub-folder, for readers to read the others
    int entered = 0;
    void FolderEntered(const WalkFolderState&) override {
      if (slow && entered++ == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void EntryPassed(const WalkFolderState& f, const WalkEntry& e) override {
      ++rows;
      const results::FolderRef& ref = f.Ref();
      ASSERT_TRUE(ref->id) << ref->disk;
      ASSERT_EQ(ref->disk.compare(0, root.size(), root), 0);
      struct stat st;
      const std::string there = real + ref->disk.substr(root.size());
      ASSERT_EQ(::stat(there.c_str(), &st), 0) << there;
      EXPECT_EQ(ref->id->ino, st.st_ino) << there << e.diskName();
      EXPECT_EQ(ref->id->dev, (std::uint64_t{major(st.st_dev)} << 32) | minor(st.st_dev)) << there;
    }
  };
  for (const char* chosen : {"tree", "link", "up/tree", "up/link"})
    for (int readers : {0, 2}) {
      SCOPED_TRACE(std::string(chosen) + ", readers " + std::to_string(readers));
      // With readers, walked again until listings read ahead have been used
      // (how many are is up to the scheduler).
      std::size_t taken = 0;
      for (int round = 0; round < (readers > 0 ? 40 : 1) && (readers == 0 || taken == 0); ++round) {
        CriteriaStore store(Everything());
        std::atomic<bool> searching{true};
        Check check;
        check.root = t.folder(chosen);
        check.real = t.folder("tree");
        check.slow = readers > 0;
        search::FolderWalk walk({t.path(chosen), t.path(chosen)}, store, searching, check,
                                search::FolderWalk::Options{readers});
        walk.Run();
        EXPECT_EQ(check.rows, 10u);
        taken = walk.readAheadFigures().taken;
      }
      if (readers > 0) {
        EXPECT_GT(taken, 0u) << "no listing read ahead was used";
      }
    }
}

TEST(ReadAhead, CriteriaChangedAndStopDuringTheWalk) {
  const std::string root = GeneratedTree(20000, 3);
  ASSERT_FALSE(root.empty());
  using Change = std::function<void(CriteriaStore&, std::atomic<bool>&, std::size_t)>;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"size class from row 500",
       [](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 500) s.Update([](Criteria& c) { c.sizeMode = 3; });
       }},
      {"size class back to 1 from row 300",
       [](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 1) s.Update([](Criteria& c) { c.sizeMode = 2; });
         if (n == 300) s.Update([](Criteria& c) { c.sizeMode = 1; });
       }},
      {"sub-folders off from row 200 to 2000",
       [](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 200) s.Update([](Criteria& c) { c.subFolders = false; });
         if (n == 2000) s.Update([](Criteria& c) { c.subFolders = true; });
       }},
      {"keyword from row 1000",
       [](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 1000) s.Update([](Criteria& c) { c.keyword = "a"; });
       }},
      {"stop at row 3000",
       [](CriteriaStore&, std::atomic<bool>& searching, std::size_t n) {
         if (n == 3000) searching = false;
       }},
  };
  for (const auto& [name, change] : changes) {
    const Result plain = Walk(root, Everything(), 0, change);
    for (int readers : {1, 3, 8})
      ExpectSame(plain, Walk(root, Everything(), readers, change),
                 std::string(name) + ", readers " + std::to_string(readers));
  }
}

// The readers test a folder's entries under the criteria they read it
// with, and the walk hands on what they marked while its criteria are the
// same: criteria changed part way through a folder (at a row, or at a tick
// while entries that do not pass are examined), in name order or under a
// keyword (the entries left in the kernel's order), a stop, and a size text
// that is no number (from the start, or chosen part way), which the walk
// raises at the same entry as without readers, give the same rows as the
// walk alone.
TEST(ReadAhead, MarksOfTheReadersAgreeWithTheWalkWhenTheCriteriaChange) {
  const std::string root = GeneratedTree(20000, 5);
  ASSERT_FALSE(root.empty());
  using Change = std::function<void(CriteriaStore&, std::atomic<bool>&, std::size_t)>;
  struct Case {
    const char* name;
    std::function<void(Criteria&)> base;
    Change change;        // after every row, with the rows so far
    Change tickChange{};  // at every tick of the walk, with the ticks so far
  };
  const std::vector<Case> cases = {
      {"keyword changed from row 40", [](Criteria& c) { c.keyword = "a"; },
       [](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 40) s.Update([](Criteria& c) { c.keyword = "e"; });
       }},
      {"case matched from row 25, folders hidden from row 90", [](Criteria& c) { c.keyword = "A"; },
       [](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 25) s.Update([](Criteria& c) { c.matchCase = true; });
         if (n == 90) s.Update([](Criteria& c) { c.showFolders = false; });
       }},
      {"a size text that is no number from row 60", [](Criteria& c) { c.keyword = "a"; },
       [&](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 60) s.Update(SizeTextThatIsNoNumber);
       }},
      {"a size text that is no number from the start", SizeTextThatIsNoNumber, {}},
      {"size class 2, then every size from row 300", [](Criteria& c) { c.sizeMode = 2; },
       [](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 300) s.Update([](Criteria& c) { c.sizeMode = 1; });
       }},
      {"hidden entries left out, then shown from the 40th tick",
       [](Criteria& c) { c.includeHidden = false; },
       {},
       [](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 40) s.Update([](Criteria& c) { c.includeHidden = true; });
       }},
      {"keyword changed at the 25th tick",
       [](Criteria& c) { c.keyword = "a"; },
       {},
       [](CriteriaStore& s, std::atomic<bool>&, std::size_t n) {
         if (n == 25) s.Update([](Criteria& c) { c.keyword = "o"; });
       }},
      {"stop at the 60th tick under a keyword",
       [](Criteria& c) { c.keyword = "a"; },
       {},
       [](CriteriaStore&, std::atomic<bool>& searching, std::size_t n) {
         if (n == 60) searching = false;
       }},
      {"stop at row 150 under a keyword", [](Criteria& c) { c.keyword = "a"; },
       [](CriteriaStore&, std::atomic<bool>& searching, std::size_t n) {
         if (n == 150) searching = false;
       }},
  };
  for (const Case& k : cases) {
    Criteria c = Everything();
    k.base(c);
    const auto walk = [&](int readers) {
      Result r;
      bool threw = false;
      CriteriaStore store(c);
      std::atomic<bool> searching{true};
      struct Ticking : Recorder {
        std::function<void()> onTick;
        void Tick() override {
          if (onTick) onTick();
        }
      } rec;
      rec.rootLength = root.size() + 1;
      if (k.change) rec.onRow = [&](std::size_t n) { k.change(store, searching, n); };
      std::size_t ticks = 0;
      if (k.tickChange) rec.onTick = [&] { k.tickChange(store, searching, ++ticks); };
      search::FolderWalk w({root, root}, store, searching, rec, search::FolderWalk::Options{readers});
      try {
        w.Run();
      } catch (const convert::ConversionError&) {
        threw = true;
      }
      r.rows = std::move(rec.rows);
      r.entered = std::move(rec.entered);
      r.last = std::string(w.current().disk());
      return std::make_pair(r, threw);
    };
    const auto [plain, plainThrew] = walk(0);
    ASSERT_FALSE(plain.rows.empty() && !plainThrew) << k.name;
    for (int readers : {1, 4, 8}) {
      const auto [ahead, aheadThrew] = walk(readers);
      const std::string what = std::string(k.name) + ", readers " + std::to_string(readers);
      ExpectSame(plain, ahead, what);
      EXPECT_EQ(plainThrew, aheadThrew) << what;
    }
  }
}

// ---- Name order

// The rows of a walk as relative paths, a folder's with "/" at the end.
std::vector<std::string> Paths(const Result& r) {
  std::vector<std::string> out;
  for (const std::string& row : r.rows)
    out.push_back(row.substr(0, row.find('|')) + (row.back() == '/' ? "/" : ""));
  return out;
}

// The names of a folder in the order the kernel lists them.
std::vector<std::string> KernelOrder(const std::string& path) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(path.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.emplace_back(e->d_name);
    ::closedir(d);
  }
  return out;
}

// Makes the entries of `made` ("x/" a folder) below rel: folders first, then
// files, each in the order given or in the opposite one.
void MakeCopy(TempTree& tree, const std::string& rel, std::vector<std::string> made, bool reversed) {
  if (reversed) std::reverse(made.begin(), made.end());
  for (const std::string& m : made)
    if (m.back() == '/') tree.dir(rel + m.substr(0, m.size() - 1));
  for (const std::string& m : made)
    if (m.back() != '/') tree.file(rel + m);
}

// A folder's entries come in name order whatever order the kernel lists them
// in: two copies of one tree made in opposite orders (on a file system that
// lists entries in the order they were made, where there is one, so that the
// kernel lists the copies differently) give the same rows, in name order,
// with and without readers; the sub-folders are walked in that order too.
TEST(ReadAhead, NameOrderWhateverOrderTheEntriesWereMadeIn) {
  const std::vector<std::string> made = {
      "第10集.mp4", "a10.txt", "sub10/",   "sub10/x10", "sub10/x2", "IMG_0010.JPG", ".hidden",
      "b.TXT",      "Sub1/",   "Sub1/x2",  "Sub1/x10",  "中.txt",   "a2.txt",       "img_0009.jpg",
      "报告.doc",   "sub2/",   "sub2/x10", "sub2/x2",   "A1.txt",   "第2集.mp4",    "a1.txt"};
  const std::vector<std::string> expected = {
      ".hidden",      "A1.txt",  "a1.txt",   "a2.txt",  "a10.txt",  "b.TXT",     "img_0009.jpg",
      "IMG_0010.JPG", "Sub1/",   "sub2/",    "sub10/",  "报告.doc", "第2集.mp4", "第10集.mp4",
      "中.txt",       "Sub1/x2", "Sub1/x10", "sub2/x2", "sub2/x10", "sub10/x2",  "sub10/x10"};
  const std::string base = testing_support::CreationOrderBase();
  std::optional<TempTree> made1, made2;
  if (base.empty()) {
    made1.emplace();
    made2.emplace();
  } else {
    made1.emplace(base);
    made2.emplace(base);
  }
  MakeCopy(*made1, "", made, false);
  MakeCopy(*made2, "", made, true);
  if (!base.empty()) {
    ASSERT_NE(KernelOrder(made1->root()), KernelOrder(made2->root())) << "the kernel lists both copies alike";
    ASSERT_NE(KernelOrder(made1->path("sub10")), KernelOrder(made2->path("sub10")));
  }
  for (TempTree* tree : {&*made1, &*made2}) {
    for (int readers : {0, 3}) {
      SCOPED_TRACE(tree->root() + ", readers " + std::to_string(readers));
      EXPECT_EQ(Paths(Walk(tree->root(), Everything(), readers)), expected);
    }
  }
}

// A folder with more entries than the read-ahead holds is read by the walk
// itself, and is in name order all the same.
TEST(ReadAhead, FolderBeyondTheBoundIsInNameOrderToo) {
  const std::size_t n = search::ReadAhead::kMaxEntries + 100;
  const std::string base = testing_support::CreationOrderBase();
  std::optional<TempTree> tree;
  if (base.empty()) {
    tree.emplace();
  } else {
    tree.emplace(base);
  }
  tree->dir("big");
  tree->file("big2/x");
  std::vector<std::string> expected = {"big/", "big2/"};
  const int dir = ::open(tree->path("big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // Made from the last number down, so that no kernel order is name order
  // by chance.
  for (std::size_t i = n; i-- > 0;) {
    const int f = ::openat(dir, ("n" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ::close(f);
  }
  ::close(dir);
  for (std::size_t i = 0; i < n; ++i) expected.push_back("big/n" + std::to_string(i));
  expected.push_back("big2/x");
  for (int readers : {0, 2}) {
    const std::vector<std::string> got = Paths(Walk(tree->root(), Everything(), readers));
    EXPECT_TRUE(got == expected) << "readers " << readers << " " << FirstDifference(got, expected);
  }
}

// A large folder whose sizes the criteria ask for is fetched together by
// its reader, the other readers and the walk, and put in name order while
// they fetch: the rows are those of the walk without readers, in the same
// order, under a size class that keeps about half of its files.
TEST(ReadAhead, LargeFolderFetchedTogetherGivesTheSameRows) {
  const std::size_t n = 3 * search::ReadAhead::kFetchTogether;
  TempTree tree;
  tree.file("aa/x");
  tree.dir("big");
  tree.file("zz/y");
  const int dir = ::open(tree.path("big").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = k * 7 % n;  // made out of name order (n is no multiple of 7)
    const int f = ::openat(dir, ("f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    // Below and above the size class's bound of 100 KB, without writing it.
    ASSERT_EQ(::ftruncate(f, i % 3 == 0 ? 150 * 1024 : static_cast<off_t>(i)), 0);
    ::close(f);
  }
  ::close(dir);
  Criteria c = Everything();
  c.sizeMode = 2;
  const Result plain = Walk(tree.root(), c, 0);
  ASSERT_EQ(plain.rows.size(), 5 + n - n / 3) << "aa, big, zz, aa/x, zz/y and the small files";
  for (int readers : {1, 3}) {
    CriteriaStore store(c);
    std::atomic<bool> searching{true};
    Recorder r;
    r.rootLength = tree.root().size() + 1;
    // The walk holds on at its first row (aa), so that a reader, not the
    // walk, reads big.
    r.onRow = [](std::size_t rows) {
      if (rows == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    search::FolderWalk walk({tree.root(), tree.root()}, store, searching, r,
                            search::FolderWalk::Options{readers});
    walk.Run();
    ExpectSame(plain, {std::move(r.rows), std::move(r.entered), std::string(walk.current().disk())},
               "readers " + std::to_string(readers));
    EXPECT_GE(walk.readAheadFigures().fanned, 1u) << "readers " << readers;
  }
}

// The worker hands over the same rows and ends in the same status folder.
TEST(ReadAhead, WorkerStreamIsTheSame) {
  const std::string root = GeneratedTree(5000, 2);
  ASSERT_FALSE(root.empty());
  auto run = [&](int readers) {
    CriteriaStore store(Everything());
    std::atomic<bool> searching{true};
    std::mutex m;
    std::condition_variable cv;
    bool pending = false;
    std::vector<std::string> rows;
    std::string folder;
    search::SearchEvents events;
    events.rows = [&](const results::RowBatch& b) {
      for (std::size_t i = 0; i < b.size(); ++i) rows.push_back(b[i].folder->text + std::string(b[i].name));
    };
    events.folder = [&](const results::FolderRef& f) { folder = f->disk; };
    search::ThreadSearch::Options options;
    options.readers = readers;
    search::ThreadSearch worker(
        {root, root}, store, searching,
        [&] {
          std::lock_guard<std::mutex> lock(m);
          pending = true;
          cv.notify_one();
        },
        options);
    worker.Start();
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return pending; });
        pending = false;
      }
      if (worker.Drain(events)) break;
    }
    return std::make_pair(rows, folder);
  };
  const auto plain = run(0);
  EXPECT_EQ(plain.first.size(), 5000u);
  for (int readers : {2, 8}) {
    const auto ahead = run(readers);
    EXPECT_TRUE(plain.first == ahead.first) << FirstDifference(plain.first, ahead.first);
    EXPECT_EQ(plain.second, ahead.second);
  }
}

// ---- Folders that vanish or become unreadable during the walk

// From the k-th call on (openat and getdents64 of any thread counted), the
// fault of the case strikes the folder `target`: it is moved out of the tree,
// or it can no longer be opened, or no longer be read.
struct Fault {
  enum Kind { kVanish, kNoOpen, kNoRead } kind = kVanish;
  std::string target, targetPath, awayPath;
  long at = 0;
  std::atomic<bool> struck{false};

  void Arm(testing_support::FakeSystemCalls& sys) {
    using testing_support::kGetdents64;
    using testing_support::kOpenat;
    using Match = testing_support::FakeSystemCalls::Match;
    const auto active = [&sys, this] { return sys.Count(kOpenat | kGetdents64) >= at; };
    switch (kind) {
      case kVanish:
        sys.Add({.calls = kOpenat | kGetdents64, .from = at, .times = 1, .action = [this] {
                   if (!struck.exchange(true)) ::rename(targetPath.c_str(), awayPath.c_str());
                 }});
        break;
      case kNoOpen:
        sys.Add({.calls = kOpenat, .err = EACCES, .path = target, .match = Match::kWhole, .when = active});
        break;
      case kNoRead:
        sys.Add(
            {.calls = kGetdents64, .err = EACCES, .path = target, .match = Match::kWhole, .when = active});
        break;
    }
  }
};

// Result r without the target's contents: what a walk gives when the target
// cannot be entered.
Result WithoutContents(const Result& r, const std::string& target) {
  Result out;
  const std::string prefix = target + "/";
  for (const std::string& row : r.rows)
    if (row.compare(0, prefix.size(), prefix) != 0) out.rows.push_back(row);
  for (const std::string& f : r.entered)
    if (f.compare(0, prefix.size(), prefix) != 0) out.entered.push_back(f);
  out.last = r.last;
  return out;
}

bool Same(const Result& a, const Result& b) {
  return a.rows == b.rows && a.entered == b.entered;
}

TEST(ReadAhead, FoldersVanishingOrUnreadableDifferOnlyByWhatChanged) {
  // A copy of a generated tree, since folders are moved about.
  const std::string source = GeneratedTree(5000, 1);
  ASSERT_FALSE(source.empty());
  testing_support::TempTree tree;
  ASSERT_EQ(std::system(("cp -a '" + source + "/.' '" + tree.path() + "/'").c_str()), 0);
  const std::string root = tree.path();
  const Criteria c = Everything();
  const Result intact = Walk(root, c, 0);
  // The targets: folders of the root that hold sub-folders of their own and
  // whose name no other folder of the tree has (the fault goes by name).
  std::vector<std::string> targets;
  for (const std::string& name : tree.entries()) {
    if (!IsDirectory(root + "/" + name) || name[0] == '.') continue;
    std::size_t nested = 0, sameName = 0;
    for (const std::string& f : intact.entered) {
      if (f.compare(0, name.size() + 1, name + "/") == 0 && f.size() > name.size() + 1) ++nested;
      const std::string own = f.substr(0, f.size() - 1);
      if (own == name || (own.size() > name.size() &&
                          own.compare(own.size() - name.size() - 1, std::string::npos, "/" + name) == 0))
        ++sameName;
    }
    if (nested > 0 && sameName == 1) targets.push_back(name);
    if (targets.size() == 3) break;
  }
  ASSERT_FALSE(targets.empty());
  const int freeBefore = LowestFreeHandle();
  for (const std::string& target : targets) {
    const Result gone = WithoutContents(intact, target);
    ASSERT_FALSE(Same(intact, gone));
    for (Fault::Kind kind : {Fault::kVanish, Fault::kNoOpen, Fault::kNoRead}) {
      bool sawGone = false;  // the fault did strike in some run
      for (long at : {3L, 5L, 40L, 200L, 800L, 2000L}) {
        for (int readers : {0, 2, 8}) {
          Fault fault;
          fault.kind = kind;
          fault.target = target;
          fault.targetPath = root + "/" + target;
          fault.awayPath = tree.root() + ".away";
          fault.at = at;
          testing_support::FakeSystemCalls sys;
          fault.Arm(sys);
          Result r;
          {
            fsys::ScopedSystemCalls scoped(sys);
            r = Walk(root, c, readers);
          }
          if (fault.struck) {
            ASSERT_EQ(::rename(fault.awayPath.c_str(), fault.targetPath.c_str()), 0);
          }
          const std::string what = target + " kind " + std::to_string(kind) + " at " + std::to_string(at) +
                                   " readers " + std::to_string(readers);
          EXPECT_TRUE(Same(r, intact) || Same(r, gone))
              << what << ": " << FirstDifference(r.rows, intact.rows);
          sawGone = sawGone || Same(r, gone);
        }
      }
      EXPECT_TRUE(sawGone) << target << " kind " << kind << ": the fault never struck";
    }
  }
  EXPECT_EQ(LowestFreeHandle(), freeBefore) << "a handle was left open";
}

// ---- How the read-ahead reads: as on a local disk, or as on a share

constexpr unsigned long kFuseType = 0x65735546;

struct ModeRun {
  Result result;
  search::ReadAhead::Figures figures;
};

// Walks root with the search's own choice of readers through sys.
ModeRun WalkThrough(testing_support::FakeSystemCalls& sys, const std::string& root, const Criteria& c,
                    int readers = search::FolderWalk::kAutoReaders) {
  fsys::ScopedSystemCalls installed(sys);
  CriteriaStore store(c);
  std::atomic<bool> searching{true};
  Recorder r;
  r.rootLength = root.size() + 1;
  search::FolderWalk walk({root, root}, store, searching, r, search::FolderWalk::Options{readers});
  walk.Run();
  return {{std::move(r.rows), std::move(r.entered), std::string(walk.current().disk())},
          walk.readAheadFigures()};
}

// Where reading waits, the readers mark folders under the size classes too
// (a share's round trip for each folder's identity is then theirs, not the
// walk's): a size class changed part way and a size text that is no number
// (from the start, or chosen part way) give the same rows as the walk alone
// on the local tree, and the error at the same entry.
TEST(ReadAhead, MarksWhereReadingWaitsAgreeWithTheWalk) {
  const std::string root = GeneratedTree(5000, 6);
  ASSERT_FALSE(root.empty());
  using Change = std::function<void(CriteriaStore&, std::size_t)>;
  struct Case {
    const char* name;
    std::function<void(Criteria&)> base;
    Change change;
  };
  const std::vector<Case> cases = {
      {"size class 2, then every size from row 200", [](Criteria& c) { c.sizeMode = 2; },
       [](CriteriaStore& s, std::size_t n) {
         if (n == 200) s.Update([](Criteria& c) { c.sizeMode = 1; });
       }},
      {"a size text that is no number from row 60", [](Criteria&) {},
       [&](CriteriaStore& s, std::size_t n) {
         if (n == 60) s.Update(SizeTextThatIsNoNumber);
       }},
      {"a size text that is no number from the start", SizeTextThatIsNoNumber, {}},
  };
  for (const Case& k : cases) {
    Criteria c = Everything();
    k.base(c);
    const auto walk = [&](testing_support::FakeSystemCalls* sys) {
      std::optional<fsys::ScopedSystemCalls> installed;
      if (sys) installed.emplace(*sys);
      CriteriaStore store(c);
      std::atomic<bool> searching{true};
      Recorder rec;
      rec.rootLength = root.size() + 1;
      if (k.change) rec.onRow = [&](std::size_t n) { k.change(store, n); };
      search::FolderWalk w({root, root}, store, searching, rec,
                           search::FolderWalk::Options{sys ? search::FolderWalk::kAutoReaders : 0});
      bool threw = false;
      try {
        w.Run();
      } catch (const convert::ConversionError&) {
        threw = true;
      }
      return std::make_pair(
          Result{std::move(rec.rows), std::move(rec.entered), std::string(w.current().disk())}, threw);
    };
    const auto [plain, plainThrew] = walk(nullptr);
    testing_support::FakeSystemCalls sys;
    sys.fileSystemType = kFuseType;
    const auto [ahead, aheadThrew] = walk(&sys);
    ExpectSame(plain, ahead, k.name);
    EXPECT_EQ(plainThrew, aheadThrew) << k.name;
  }
}

// Reads that are slow because the thread waited (here: slept in the call, as
// on a lock or for a processor) leave the search reading as on a local disk;
// reads that also had bytes read from a device make it read as on a share,
// with its many readers; where the kernel says nothing of such bytes, only
// the file-system type decides. The rows are the same every time.
TEST(ReadAhead, OnlyReadsThatWaitForTheDeviceMakeItReadAsOnAShare) {
  if (search::DefaultReaders() == 0) GTEST_SKIP() << "one core: a search on a local disk reads nothing ahead";
  const std::string root = GeneratedTree(5000, 5);
  ASSERT_FALSE(root.empty());
  struct Case {
    const char* what;
    long deviceBytes;
    unsigned long type;
    bool share;
  };
  const Case cases[] = {
      {"slow reads, nothing from a device", 0, 0, false},
      {"slow reads that wait for the device", 4096, 0, true},
      {"slow reads, the kernel says nothing of the device", -1, 0, false},
      {"a FUSE file system", 0, kFuseType, true},
  };
  // Folders with kFetchTogether entries or more: fetched together on a
  // local disk too.
  std::map<std::string, std::size_t> perFolder;
  for (const std::string& row : Walk(root, Everything(), 0).rows) {
    const std::string path = row.substr(0, row.find('|'));
    ++perFolder[path.substr(0, path.rfind('/') + 1)];
  }
  const auto large =
      static_cast<std::size_t>(std::count_if(perFolder.begin(), perFolder.end(), [](const auto& f) {
        return f.second >= search::ReadAhead::kFetchTogether;
      }));
  for (const char* criteria : {"everything", "size class 2"}) {
    Criteria c = Everything();
    if (criteria == std::string("size class 2")) c.sizeMode = 2;
    const Result plain = Walk(root, c, 0);
    for (const Case& k : cases) {
      testing_support::FakeSystemCalls sys;
      sys.readDelayUs = 1000;
      sys.deviceBytesPerRead = k.deviceBytes;
      sys.fileSystemType = k.type;
      const ModeRun run = WalkThrough(sys, root, c);
      const std::string what = std::string(criteria) + ", " + k.what;
      ExpectSame(plain, run.result, what);
      EXPECT_EQ(run.figures.waits, k.share) << what;
      EXPECT_EQ(run.figures.readers, k.share ? search::ReadAhead::kWaitingReaders : search::DefaultReaders())
          << what;
      // Every request of a FUSE file system is a round trip: a folder's sizes
      // and times are asked for by many threads at once. A device brings an
      // inode's neighbours in with it: each folder's reader asks for them.
      if (c.sizeMode == 2) {
        if (k.type == kFuseType) {
          EXPECT_GT(run.figures.fanned, large) << what;
        } else {
          EXPECT_LE(run.figures.fanned, large) << what;
        }
      }
    }
  }
  EXPECT_EQ(testing_support::ThreadsNamed("read-ahead"), 0) << "a reader outlived the walk";
}

// The device's reads stop being slow (a cold part of the tree is behind):
// the search reads as on a share for at most one review and goes back.
TEST(ReadAhead, ReadingAsOnAShareGoesBackWhenReadsStopWaitingForTheDevice) {
  if (search::DefaultReaders() == 0) GTEST_SKIP() << "one core: a search on a local disk reads nothing ahead";
  const std::string root = GeneratedTree(5000, 6);
  ASSERT_FALSE(root.empty());
  const Criteria c = Everything();
  const Result plain = Walk(root, c, 0);
  testing_support::FakeSystemCalls sys;
  sys.readDelayUs = 1000;
  sys.deviceBytesPerRead = 4096;
  // From the 80th folder read on, nothing comes from the device any more.
  sys.Add({.calls = testing_support::kGetdents64, .from = 80, .times = 1, .action = [&sys] {
             sys.deviceBytesPerRead = 0;
           }});
  const ModeRun run = WalkThrough(sys, root, c);
  ExpectSame(plain, run.result, "cold, then warm");
  EXPECT_FALSE(run.figures.waits);
  EXPECT_EQ(run.figures.modeChanges, 2u);
  EXPECT_EQ(testing_support::ThreadsNamed("read-ahead"), 0) << "a reader outlived the walk";
}

// A reader held off its core in the middle of a folder (here: asleep in its
// read) does not hold the walk up: the walk reads the folder itself, and what
// the reader hands over later is dropped. The rows are the same, each once.
TEST(ReadAhead, FoldersOfAReaderHeldOffItsCoreAreReadByTheWalk) {
  // Each folder xN holds many files, so that a reader has claimed its
  // sub-folder heldN (the next in pre-order) long before the walk gets there.
  TempTree tree;
  for (int i = 0; i < 6; ++i) {
    const std::string x = "x" + std::to_string(i) + "/";
    for (int f = 0; f < 2000; ++f) tree.file(x + "f" + std::to_string(f) + ".txt");
    for (int f = 0; f < 20; ++f)
      tree.file(x + "held" + std::to_string(i) + "/g" + std::to_string(f) + ".txt");
  }
  const std::string root = tree.root();
  const Criteria c = Everything();
  const Result plain = Walk(root, c, 0);
  testing_support::FakeSystemCalls sys;
  const auto reader = [] {
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name) == "read-ahead";
  };
  sys.Add({.calls = testing_support::kGetdents64,
           .path = "held",
           .action = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); },
           .when = reader});
  const ModeRun run = WalkThrough(sys, root, c, 4);
  ExpectSame(plain, run.result, "readers held off their cores");
  EXPECT_GE(run.figures.takenOver, 1u);
  EXPECT_FALSE(run.figures.waits);
  EXPECT_EQ(testing_support::ThreadsNamed("read-ahead"), 0) << "a reader outlived the walk";
}

// Where reading waits, the walk sleeps on a folder a reader has claimed;
// the readers give up folders whose parent's handle went to deeper folders
// (more than kMaxOpeners of them hold one), and a reader that gives one up
// wakes the walk. A reader gives a folder up under the read-ahead's lock,
// with no system call between its claim and the give-up, so no rule of the
// layer can hold it there while the walk goes to sleep: the tree makes the
// give-ups many (dozens a round), on one core with many readers, where the
// walk now and then comes to such a folder while its reader is on it. The
// walk ends, with the same rows.
TEST(ReadAhead, FoldersTheReadersGiveUpNeverLeaveTheWalkWaiting) {
  // A chain of 160 folders, each with more sibling folders than there are
  // readers: every folder of the chain keeps its handle for its last
  // siblings, which come after all of the chain below it, so the shallowest
  // give theirs up.
  testing_support::TempTree tree;
  std::string path;
  for (int level = 0; level < 160; ++level) {
    for (unsigned s = 0; s < search::ReadAhead::kWaitingReaders + 4; ++s)
      tree.dir(path + "s" + std::to_string(s));
    path += "d/";
  }
  tree.file(path + "f.txt");
  const std::string root = tree.root();
  const Criteria c = Everything();
  const Result plain = Walk(root, c, 0);
  const testing_support::ChildRun run = testing_support::RunInChild(false, 4096, [&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    std::string out;
    for (int round = 0; round < 5; ++round) {
      testing_support::FakeSystemCalls sys;
      sys.fileSystemType = kFuseType;
      sys.readDelayUs = 50;
      auto walked = std::async(std::launch::async, [&] { return WalkThrough(sys, root, c); });
      if (walked.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stdout, "hung");
        std::fflush(stdout);
        ::_exit(3);
      }
      const ModeRun r = walked.get();
      if (r.result.rows != plain.rows) out += "rows differ in round " + std::to_string(round) + "; ";
    }
    return out;
  });
  EXPECT_TRUE(run.exited && run.code == 0) << "exit code " << run.code << ": " << run.out;
  EXPECT_EQ(run.out, "");
}

// Handing on the entries a reader examined takes no call on the file system,
// yet the window must not take a walk that gets on for one that waits: the
// watch hears that it gets on at least every few dozen entries, also after
// the walk waited for the UI thread.
TEST(ReadAhead, EntriesHandedOnFromTheReadersTellTheWatchTheWalkGetsOn) {
  TempTree tree;
  for (int f = 0; f < 300; ++f) tree.file("big/f" + std::to_string(f));
  tree.file("a.txt");
  struct Sink : search::WalkSink {
    search::WaitWatch watch;
    std::size_t inBig = 0, quiet = 0, longest = 0;
    void FolderEntered(const WalkFolderState& f) override {
      // The readers read "big" meanwhile.
      if (!f.disk().ends_with("/big/")) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    void EntryPassed(const WalkFolderState& f, const WalkEntry&) override {
      if (!f.disk().ends_with("/big/")) return;
      ++inBig;
      quiet = watch.Waiting() ? 0 : quiet + 1;
      longest = std::max(longest, quiet);
      watch.Idle();  // as a wait for the UI thread does
    }
  } sink;
  CriteriaStore store(Everything());
  std::atomic<bool> searching{true};
  search::FolderWalk::Options options{4};
  options.watch = &sink.watch;
  search::FolderWalk walk({tree.root(), tree.root()}, store, searching, sink, options);
  walk.Run();
  ASSERT_EQ(sink.inBig, 300u);
  EXPECT_GE(walk.readAheadFigures().taken, 1u) << "\"big\" was read by a reader";
  EXPECT_LT(sink.longest, 64u) << "entries handed on while the watch took the walk for idle";
}

// A chain of 10,000 folders, each with a file and an empty sibling folder,
// is walked whole with readers within the usual limit of 1,024 open files.
TEST(ReadAhead, DeepChainWithinTheOpenFileLimit) {
  constexpr int kDepth = 10'000;
  testing_support::TempTree tree;
  {
    int fd = ::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i <= kDepth; ++i) {
      ::close(::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      if (i == kDepth) break;
      ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
      ASSERT_EQ(::mkdirat(fd, "s", 0755), 0);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(next, 0);
      ::close(fd);
      fd = next;
    }
    ::close(fd);
  }
  const testing_support::ChildRun run = testing_support::RunInChild(false, 1024, [&] {
    const int before = LowestFreeHandle();
    Criteria c;
    c.subFolders = true;
    c.showFolders = true;
    std::string out;
    for (int readers : {0, 4}) {
      CriteriaStore store(c);
      std::atomic<bool> searching{true};
      struct Counter : search::WalkSink {
        std::size_t entered = 0, rows = 0;
        void FolderEntered(const WalkFolderState&) override { ++entered; }
        void EntryPassed(const WalkFolderState&, const WalkEntry&) override { ++rows; }
      } counter;
      search::WalkFolder({tree.path(), tree.path()}, store, searching, counter,
                         search::FolderWalk::Options{readers});
      out += std::to_string(counter.entered) + " " + std::to_string(counter.rows) + ";";
    }
    if (LowestFreeHandle() != before) out += " handles left open";
    return out;
  });
  const std::string& out = run.out;
  EXPECT_TRUE(run.exited && run.code == 0) << "exit code " << run.code;
  // Folders: the root, every chain folder and every sibling; rows: a file
  // and two folders per level, the deepest file.
  const std::string one = std::to_string(1 + 2 * kDepth) + " " + std::to_string(3 * kDepth + 1) + ";";
  EXPECT_EQ(out, one + one);
  std::system(("rm -rf '" + tree.path() + "'/* 2>/dev/null").c_str());
}

// The room for folders read ahead keeps every handle the read-ahead and the
// walk may hold within the open-file limit: the whole room where the limit
// allows it, what fits where it does not, never less than the least room.
TEST(ReadAhead, RoomForFoldersFitsTheOpenFileLimit) {
  using search::ReadAhead;
  constexpr std::size_t kWalk = 128;
  // Held besides the folders waiting: handles to close, openers, the
  // batches being recycled, the walk's own.
  constexpr std::size_t kBesides =
      ReadAhead::kMaxFolders + ReadAhead::kMaxOpeners + search::Recycler::kMaxSpent + kWalk;
  for (const rlim_t limit : {rlim_t{1024}, rlim_t{4096}}) {
    const testing_support::ChildRun run = testing_support::RunInChild(
        false, limit, [] { return std::to_string(ReadAhead::FolderRoom(kWalk)); });
    ASSERT_TRUE(run.exited && run.code == 0) << "exit code " << run.code;
    const std::size_t room = std::stoul(run.out);
    EXPECT_GE(room, ReadAhead::kMaxFolders) << "limit " << limit;
    // A quarter of the room more may be read for the walk beyond it.
    EXPECT_LE(room + room / 4 + kBesides, limit) << "limit " << limit;
    if (limit == 4096) {
      EXPECT_EQ(room, ReadAhead::kRoomFolders);
    }
  }
}

}  // namespace
