// The search worker and its stream to the UI thread: rows in walk order with
// their folder records, the folder for the status bar, the end after the
// last row, a stop, criteria changed during a search, a conversion error,
// closing while the queue is full, folders the file system fails to read and
// a search folder that cannot be read, what the worker is seen to wait on,
// and the whole-drive test.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/NameOrder.h"
#include "base/SystemCalls.h"
#include "base/TimedCall.h"
#include "search/SearchRun.h"
#include "support/FakeSystemCalls.h"
#include "support/TempTree.h"

namespace {

using search::Criteria;
using search::CriteriaStore;
using search::ThreadSearch;
using testing_support::TempTree;

// Stands in for the window: counts the worker's calls for a drain and keeps
// what the handlers were given, in order.
struct Window {
  std::string root;  // rows and folders are kept relative to it

  std::mutex mutex;
  std::condition_variable wake;
  int notifications = 0;  // guarded by mutex
  int seen = 0;           // UI thread

  std::vector<std::string> rows;
  std::vector<std::string> log;  // "rows N", "folder F", "end"
  std::vector<const results::FolderInfo*> folderOfRow;
  std::optional<std::string> error;
  search::SearchEnd ending;
  std::function<void()> duringRows;

  std::function<void()> Notify() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex);
      ++notifications;
      wake.notify_all();
    };
  }
  void WaitForNotification() {
    std::unique_lock<std::mutex> lock(mutex);
    wake.wait(lock, [&] { return notifications > seen; });
    seen = notifications;
  }
  search::SearchEvents Events() {
    search::SearchEvents e;
    e.rows = [this](const results::RowBatch& batch) {
      log.push_back("rows " + std::to_string(batch.size()));
      for (std::size_t i = 0; i < batch.size(); ++i) {
        const results::RowBatch::Row r = batch[i];
        rows.push_back(r.folder->disk.substr(root.size()) + std::string(r.diskName));
        folderOfRow.push_back(r.folder.get());
      }
      if (duringRows) duringRows();
    };
    e.folder = [this](const results::FolderRef& f) {
      log.push_back("folder " + f->disk.substr(root.size()));
    };
    e.finished = [this](const search::SearchEnd& end) {
      log.push_back("end");
      error = end.error;
      ending = end;
    };
    return e;
  }
  // The window's event loop until the worker's last step.
  void RunUntilEnd(ThreadSearch& run) {
    const search::SearchEvents events = Events();
    for (;;) {
      WaitForNotification();
      if (run.Drain(events)) break;
    }
  }
};

// Pre-order of the tree in name order (see the folder walk).
void PreOrder(const std::string& root, const std::string& rel, bool folders, std::vector<std::string>& rows,
              std::vector<std::string>& entered) {
  entered.push_back(rel);
  std::vector<std::pair<std::string, bool>> listing;
  if (DIR* d = ::opendir((root + "/" + rel).c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      listing.emplace_back(n, ::lstat((root + "/" + rel + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }
    ::closedir(d);
  }
  std::sort(listing.begin(), listing.end(),
            [](const auto& a, const auto& b) { return nameorder::Before(a.first, b.first); });
  for (const auto& [name, isFolder] : listing)
    if (!isFolder || folders) rows.push_back(rel + name);
  for (const auto& [name, isFolder] : listing)
    if (isFolder) PreOrder(root, rel + name + "/", folders, rows, entered);
}

Criteria AllWithSubFolders() {
  Criteria c;
  c.showFolders = true;
  c.subFolders = true;
  return c;
}

// Options under which the worker blocks at a known row: one row a chunk, no
// flush by time.
ThreadSearch::Options Tight(std::size_t queueChunks) {
  ThreadSearch::Options o;
  o.batchRows = 1;
  o.queueChunks = queueChunks;
  o.flushAfter = std::chrono::hours(1);
  return o;
}

// Waits until the walk has passed `rows` rows; with Tight options and
// nothing drained it is then blocked handing over the last of them.
void WaitForRowsPassed(const ThreadSearch& run, std::size_t rows) {
  while (run.rowsPassed() < rows) std::this_thread::yield();
}

void MakeFlat(TempTree& tree, int files) {
  for (int i = 0; i < files; ++i) tree.file("f" + std::to_string(i) + ".txt");
}

TEST(SearchRun, RowsArriveInWalkOrderAndTheEndComesLast) {
  TempTree tree;
  tree.file("a.txt");
  for (int i = 0; i < 30; ++i) tree.file("b/c" + std::to_string(i));
  tree.file("b/d/e.txt");
  tree.file("f/g.txt");
  tree.dir("f/empty");
  std::vector<std::string> expected, entered;
  PreOrder(tree.path(), "", true, expected, entered);

  for (const auto& options : {ThreadSearch::Options{}, Tight(2), Tight(1)}) {
    CriteriaStore store(AllWithSubFolders());
    std::atomic<bool> searching{true};
    Window window;
    window.root = tree.folder();
    ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify(), options);
    run.Start();
    window.RunUntilEnd(run);

    EXPECT_EQ(window.rows, expected) << "batches of " << options.batchRows;
    EXPECT_EQ(run.rowsPassed(), expected.size());
    ASSERT_FALSE(window.log.empty());
    EXPECT_EQ(window.log.back(), "end");
    EXPECT_EQ(std::count(window.log.begin(), window.log.end(), "end"), 1);
    EXPECT_FALSE(window.error);
    EXPECT_TRUE(run.finished());
    // The status bar is left showing the last folder entered.
    std::string lastFolder;
    for (const std::string& l : window.log)
      if (l.rfind("folder ", 0) == 0) lastFolder = l.substr(7);
    EXPECT_EQ(lastFolder, entered.back());
    // One folder record for all rows of a folder.
    for (std::size_t i = 1; i < window.rows.size(); ++i) {
      const bool sameFolder = window.rows[i].substr(0, window.rows[i].rfind('/') + 1) ==
                              window.rows[i - 1].substr(0, window.rows[i - 1].rfind('/') + 1);
      if (sameFolder) {
        EXPECT_EQ(window.folderOfRow[i], window.folderOfRow[i - 1]) << window.rows[i];
      }
    }
    // Nothing follows the end.
    const std::size_t logged = window.log.size();
    EXPECT_FALSE(run.Drain(window.Events()));
    EXPECT_EQ(window.log.size(), logged);
  }
}

TEST(SearchRun, RowItemsCarryNamesExactnessAndKind) {
  TempTree tree;
  const std::string chinese = "\xE6\x8A\xA5\xE5\x91\x8A";  // 报告
  tree.dir(chinese);
  tree.file(chinese + "/x\xFFy");  // not UTF-8
  CriteriaStore store(AllWithSubFolders());
  std::atomic<bool> searching{true};
  Window window;
  window.root = tree.folder();
  struct Item {
    std::string name, folderText;
    bool exact, isFolder;
  };
  std::map<std::string, Item> items;
  ThreadSearch run({tree.folder(), "R:/"}, store, searching, window.Notify());
  run.Start();
  search::SearchEvents events = window.Events();
  events.rows = [&](const results::RowBatch& batch) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const auto r = batch[i];
      items[std::string(r.diskName)] = {std::string(r.name), r.folder->text, r.nameExact, r.isFolder};
    }
  };
  for (;;) {
    window.WaitForNotification();
    if (run.Drain(events)) break;
  }
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[chinese].name, "\xB1\xA8\xB8\xE6");
  EXPECT_TRUE(items[chinese].exact);
  EXPECT_TRUE(items[chinese].isFolder);
  EXPECT_EQ(items[chinese].folderText, "R:/");
  EXPECT_FALSE(items["x\xFFy"].exact);
  EXPECT_FALSE(items["x\xFFy"].isFolder);
  EXPECT_EQ(items["x\xFFy"].folderText, "R:/\xB1\xA8\xB8\xE6/");
}

// A stop while the worker waits to hand over a row: that row and every row
// before it arrive, nothing after the next examined entry, and the end last.
TEST(SearchRun, StopLosesNoPassedRow) {
  TempTree tree;
  MakeFlat(tree, 50);
  tree.file("sub/x.txt");
  std::vector<std::string> expected, entered;
  PreOrder(tree.path(), "", true, expected, entered);
  CriteriaStore store(AllWithSubFolders());
  std::atomic<bool> searching{true};
  Window window;
  window.root = tree.folder();
  ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify(), Tight(1));
  run.Start();
  WaitForRowsPassed(run, 2);
  searching = false;  // the window's click on "停止"
  window.RunUntilEnd(run);

  EXPECT_EQ(window.rows, std::vector<std::string>(expected.begin(), expected.begin() + 2));
  EXPECT_EQ(run.rowsPassed(), 2u);
  EXPECT_EQ(window.log.back(), "end");
  EXPECT_FALSE(window.error);
}

// The worker waits (its queue is full) at a known row while the window
// changes a criterion: the change applies from the next examined entry.
TEST(SearchRun, ChangedCriterionAppliesFromTheNextEntry) {
  TempTree tree;
  MakeFlat(tree, 50);
  CriteriaStore store(AllWithSubFolders());
  std::atomic<bool> searching{true};
  Window window;
  window.root = tree.folder();
  ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify(), Tight(1));
  run.Start();
  WaitForRowsPassed(run, 2);
  store.Update([](Criteria& c) { c.keyword = "no such name"; });
  window.RunUntilEnd(run);
  EXPECT_EQ(window.rows.size(), 2u);
  EXPECT_EQ(run.rowsPassed(), 2u);
}

// A date text that does not convert ends the search at the next entry that
// reaches the date test: the rows so far stay, the end still comes and
// carries the error's message.
TEST(SearchRun, ConversionErrorEndsTheSearchWithRowsKept) {
  TempTree tree;
  MakeFlat(tree, 50);
  struct Case {
    std::function<void(Criteria&)> change;
    std::string message;
  };
  const Case cases[] = {
      {[](Criteria& c) {
         c.dateMode = 5;
         c.fromDate = "    /  /  ";
       },
       "'    /  /  ' is not a valid date"},
      {[](Criteria& c) {
         c.sizeMode = 5;
         c.sizeBound = "1.5";
       },
       "'1.5' is not a valid integer value"},
  };
  for (const Case& k : cases) {
    CriteriaStore store(AllWithSubFolders());
    std::atomic<bool> searching{true};
    Window window;
    window.root = tree.folder();
    ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify(), Tight(1));
    run.Start();
    WaitForRowsPassed(run, 2);
    store.Update(k.change);
    window.RunUntilEnd(run);
    EXPECT_EQ(window.rows.size(), 2u);
    EXPECT_EQ(window.log.back(), "end");
    EXPECT_EQ(window.error, k.message);
  }

  // An error at the very first entry: no row, the end and the message all
  // the same.
  Criteria c = AllWithSubFolders();
  c.dateMode = 5;
  CriteriaStore store(c);
  std::atomic<bool> searching{true};
  Window window;
  window.root = tree.folder();
  ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify());
  run.Start();
  window.RunUntilEnd(run);
  EXPECT_TRUE(window.rows.empty());
  EXPECT_EQ(window.error, std::string("'' is not a valid date"));
}

// Closing the window while the worker waits for room: the window clears
// the flag and drains until the end; every passed row arrives.
// The end tells how many folders the file system failed to read (opened,
// read from the start, or read part way), not those refused for want of
// permission or gone since their parent was read; and whether the search
// folder could be read at all. With and without readers.
TEST(SearchRun, TheEndTellsTheFoldersThatCouldNotBeRead) {
  using testing_support::FakeSystemCalls;
  using testing_support::kGetdents64;
  using testing_support::kOpenat;
  TempTree tree;
  for (const char* f :
       {"ok", "eio-open", "notconn-open", "stale-read", "part", "locked", "gone", "also-gone"})
    tree.file(std::string(f) + "/x.txt");
  // Enough records for more than one read of 64 KiB.
  for (int i = 0; i < 3000; ++i)
    tree.file("part/a-rather-long-name-to-fill-the-records-" + std::to_string(i));
  using Match = FakeSystemCalls::Match;
  for (int readers : {0, 3}) {
    FakeSystemCalls sys;
    sys.Add({.calls = kOpenat, .err = EIO, .path = "eio-open", .match = Match::kLastName});
    sys.Add({.calls = kOpenat, .err = ENOTCONN, .path = "notconn-open", .match = Match::kLastName});
    sys.Add({.calls = kGetdents64, .err = ESTALE, .path = "stale-read", .match = Match::kLastName});
    sys.Add({.calls = kGetdents64,
             .err = ETIMEDOUT,
             .path = "part",
             .match = Match::kLastName,
             .from = 2,
             .perHandle = true});
    sys.Add({.calls = kOpenat, .err = EACCES, .path = "locked", .match = Match::kLastName});
    sys.Add({.calls = kOpenat, .err = ENOENT, .path = "gone", .match = Match::kLastName});
    sys.Add({.calls = kOpenat, .err = ENOTDIR, .path = "also-gone", .match = Match::kLastName});
    fsys::ScopedSystemCalls scoped(sys);
    CriteriaStore store(AllWithSubFolders());
    std::atomic<bool> searching{true};
    Window window;
    window.root = tree.folder();
    ThreadSearch::Options options;
    options.readers = readers;
    ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify(), options);
    run.Start();
    window.RunUntilEnd(run);
    EXPECT_FALSE(window.ending.startUnreadable) << "readers " << readers;
    EXPECT_EQ(window.ending.unreadableFolders, 4u) << "readers " << readers;
    // What "part" gave before its read failed is listed.
    EXPECT_GT(std::count_if(window.rows.begin(), window.rows.end(),
                            [](const std::string& r) { return r.rfind("part/", 0) == 0; }),
              0)
        << "readers " << readers;
  }
  // The search folder itself: refused to open, or to read, for any reason.
  const std::string rootName = tree.path().substr(tree.path().rfind('/') + 1);
  for (unsigned call : {unsigned{kOpenat}, unsigned{kGetdents64}}) {
    for (int err : {EACCES, ENOTCONN}) {
      FakeSystemCalls sys;
      sys.Add({.calls = call, .err = err, .path = rootName, .match = Match::kLastName});
      fsys::ScopedSystemCalls scoped(sys);
      CriteriaStore store(AllWithSubFolders());
      std::atomic<bool> searching{true};
      Window window;
      window.root = tree.folder();
      ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify());
      run.Start();
      window.RunUntilEnd(run);
      EXPECT_TRUE(window.ending.startUnreadable) << "call " << call << ", error " << err;
      EXPECT_EQ(window.ending.unreadableFolders, 0u);
      EXPECT_TRUE(window.rows.empty());
    }
  }
}

// While the walk waits on the file system, Waiting() names the folder and
// how long it has waited; while it waits for the UI thread, and once it has
// ended, nothing.
TEST(SearchRun, WaitingTellsTheFolderTheWalkWaitsOn) {
  using testing_support::FakeSystemCalls;
  TempTree tree;
  tree.file("a/x.txt");
  tree.file("slow/y.txt");
  MakeFlat(tree, 3);
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  FakeSystemCalls sys;
  // Opening "slow" waits until the test lets it go on.
  sys.Add({.calls = testing_support::kOpenat,
           .path = "slow",
           .match = FakeSystemCalls::Match::kLastName,
           .action = [&] {
             std::unique_lock lock(m);
             held = true;
             cv.notify_all();
             cv.wait(lock, [&] { return released; });
           }});
  fsys::ScopedSystemCalls scoped(sys);
  CriteriaStore store(AllWithSubFolders());
  std::atomic<bool> searching{true};
  Window window;
  window.root = tree.folder();
  ThreadSearch::Options options;
  options.readers = 0;
  ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify(), options);
  EXPECT_FALSE(run.Waiting()) << "not started";
  run.Start();
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto waiting = run.Waiting();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->folder, tree.folder("slow"));
  EXPECT_GE(waiting->waited, std::chrono::milliseconds(250));
  {
    std::lock_guard lock(m);
    released = true;
  }
  cv.notify_all();
  window.RunUntilEnd(run);
  EXPECT_FALSE(run.Waiting()) << "ended";

  // A walk held up by a full queue waits for the UI thread, not the share.
  Window full;
  full.root = tree.folder();
  ThreadSearch blocked({tree.folder(), tree.folder()}, store, searching, full.Notify(), Tight(1));
  blocked.Start();
  WaitForRowsPassed(blocked, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(blocked.Waiting());
  full.RunUntilEnd(blocked);
}

TEST(SearchRun, CloseWhileTheQueueIsFullDoesNotDeadlock) {
  TempTree tree;
  MakeFlat(tree, 50);
  tree.file("a/b/c/d.txt");
  tree.file("e/f.txt");
  for (std::size_t queue : {1u, 2u, 3u}) {
    CriteriaStore store(AllWithSubFolders());
    std::atomic<bool> searching{true};
    Window window;
    window.root = tree.folder();
    auto run = std::make_unique<ThreadSearch>(search::RootFolder{tree.folder(), tree.folder()}, store,
                                              searching, window.Notify(), Tight(queue));
    run->Start();
    WaitForRowsPassed(*run, queue + 1);
    searching = false;
    run->DrainUntilFinished(window.Events());
    EXPECT_TRUE(run->finished());
    EXPECT_EQ(window.rows.size(), queue + 1);
    EXPECT_EQ(window.log.back(), "end");
    run.reset();
  }
}

// A worker that finds the queue full says so and asks for a drain again, so
// that the window need not wait for its next turn; taking the queue clears it.
TEST(SearchRun, FullQueueAsksForADrainAgain) {
  TempTree tree;
  MakeFlat(tree, 6);
  CriteriaStore store(AllWithSubFolders());
  std::atomic<bool> searching{true};
  Window window;
  window.root = tree.folder();
  ThreadSearch run(search::RootFolder{tree.folder(), tree.folder()}, store, searching, window.Notify(),
                   Tight(2));
  run.Start();
  auto notifications = [&] {
    std::lock_guard<std::mutex> lock(window.mutex);
    return window.notifications;
  };
  // Two chunks fill the queue; the worker then waits with the third row.
  WaitForRowsPassed(run, 3);
  while (!run.backedUp() || notifications() < 2) std::this_thread::yield();
  EXPECT_EQ(notifications(), 2);  // the first chunk, then the full queue
  window.seen = 2;                // calls from now on ask for the drains below
  ASSERT_FALSE(run.Drain(window.Events()));
  EXPECT_EQ(window.rows.size(), 2u);
  window.RunUntilEnd(run);
  EXPECT_EQ(window.rows.size(), 6u);
  EXPECT_EQ(window.log.back(), "end");
}

// Destroying a search whose stream nobody drains (its queue full) does not
// hang: the worker gives up.
TEST(SearchRun, DestroyedWithoutDrainingDoesNotHang) {
  TempTree tree;
  MakeFlat(tree, 50);
  CriteriaStore store(AllWithSubFolders());
  std::atomic<bool> searching{true};
  Window window;
  {
    ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify(), Tight(1));
    run.Start();
    WaitForRowsPassed(run, 2);
  }
  {
    // ... nor one that never started.
    ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify());
  }
}

// A handler that runs a nested event loop, which drains again: every chunk
// is still handled once and in order.
TEST(SearchRun, NestedDrainKeepsTheOrder) {
  TempTree tree;
  MakeFlat(tree, 40);
  std::vector<std::string> expected, entered;
  PreOrder(tree.path(), "", true, expected, entered);
  CriteriaStore store(AllWithSubFolders());
  std::atomic<bool> searching{true};
  Window window;
  window.root = tree.folder();
  ThreadSearch run({tree.folder(), tree.folder()}, store, searching, window.Notify(), Tight(4));
  const search::SearchEvents events = window.Events();
  bool nested = false;
  window.duringRows = [&] {
    if (nested || window.rows.size() != 1) return;
    nested = true;
    WaitForRowsPassed(run, 6);  // more chunks queued behind this one
    run.Drain(events);
  };
  run.Start();
  window.RunUntilEnd(run);
  EXPECT_TRUE(nested);
  EXPECT_EQ(window.rows, expected);
  EXPECT_EQ(window.log.back(), "end");
}

// A worker blocked in a call is left to end by itself: leaving does not
// wait, nothing reaches the window afterwards (no notify, so the window may
// go), and once the call returns the thread ends on its own, keeping alive
// what it reads meanwhile.
TEST(SearchRun, AWorkerLeftBehindEndsByItselfAndHandsNothingOver) {
  TempTree tree;
  for (int i = 0; i < 5; ++i) tree.file("a/f" + std::to_string(i));
  tree.file("b/g");
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, released = false;
  testing_support::FakeSystemCalls held;
  held.Add({.calls = testing_support::kOpenat,
            .path = "b",
            .match = testing_support::FakeSystemCalls::Match::kLastName,
            .action = [&] {
              std::unique_lock<std::mutex> lock(m);
              reached = true;
              cv.notify_all();
              cv.wait(lock, [&] { return released; });
            }});
  fsys::ScopedSystemCalls installed(held);

  struct Shared {
    CriteriaStore store{AllWithSubFolders()};
    std::atomic<bool> searching{true};
  };
  auto shared = std::make_shared<Shared>();
  auto notified = std::make_shared<std::atomic<int>>(0);
  ThreadSearch::Options options;
  options.readers = 0;
  options.holds = shared;
  auto run = std::make_unique<ThreadSearch>(
      search::RootFolder{tree.folder(), tree.folder()}, shared->store, shared->searching,
      [notified] { ++*notified; }, options);
  run->Start();
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return reached; }));
  }
  const auto before = std::chrono::steady_clock::now();
  run->Leave();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
      << "leaving waits for nothing";
  EXPECT_EQ(ThreadSearch::LeftBehind(), 1);
  const int notifiedBefore = *notified;
  run.reset();
  shared.reset();  // the thread keeps what it reads
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (ThreadSearch::LeftBehind() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ThreadSearch::LeftBehind(), 0) << "the thread ended once its call returned";
  EXPECT_EQ(*notified, notifiedBefore) << "nothing was handed over after leaving";
}

TEST(WholeDrive, RootAndMountPointsButNotAPlainFolder) {
  TempTree tree;
  tree.dir("sub");
  EXPECT_TRUE(search::IsWholeDrive("/"));
  EXPECT_TRUE(search::IsWholeDrive("/."));
  EXPECT_FALSE(search::IsWholeDrive(tree.folder()));
  EXPECT_FALSE(search::IsWholeDrive(tree.folder("sub")));
  EXPECT_FALSE(search::IsWholeDrive(tree.folder("missing")));
  // Mount points are known from the mount table alone, spelt any way.
  EXPECT_TRUE(search::IsListedMountPoint("/"));
  EXPECT_TRUE(search::IsListedMountPoint(tree.folder() + "../../../../../../../../../../../.."));
  EXPECT_FALSE(search::IsListedMountPoint(tree.folder("sub")));
  EXPECT_FALSE(search::IsListedMountPoint("relative/"));
  struct stat proc, top;
  if (::stat("/proc/self", &proc) == 0 && ::stat("/", &top) == 0 && proc.st_dev != top.st_dev) {
    EXPECT_TRUE(search::IsWholeDrive("/proc/"));
  }
}

// A folder whose file system does not answer is looked at on a thread of
// its own: the question gives up after its limit (no whole drive, no
// question asked), and the thread ends by itself once the call returns.
TEST(WholeDrive, AFolderThatDoesNotAnswerIsAskedWithoutWaiting) {
  TempTree tree;
  tree.dir("sub");
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  testing_support::FakeSystemCalls held;
  held.Add({.calls = testing_support::kStatx | testing_support::kOpenat, .path = "sub", .action = [&] {
              std::unique_lock<std::mutex> lock(m);
              cv.wait(lock, [&] { return released; });
            }});
  fsys::ScopedSystemCalls installed(held);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(search::IsWholeDrive(tree.folder("sub"), std::chrono::milliseconds(50)));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  EXPECT_EQ(timedcall::Pending().load(), 1);
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
  }
  cv.notify_all();
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (timedcall::Pending().load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(timedcall::Pending().load(), 0);
}

}  // namespace
