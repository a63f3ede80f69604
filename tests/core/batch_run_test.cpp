// Batches over rows on a worker thread: renaming and deleting there give
// exactly what the plain loop gives, the statuses come in order and in
// chunks while the work goes on, and a stop ends the batch after the step
// under way, with nothing half done. Checked on real folders by file content.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/SystemCalls.h"
#include "rename/Applying.h"
#include "rename/StoreRows.h"
#include "results/BatchRun.h"
#include "results/ContextMenu.h"
#include "results/ResultRows.h"
#include "support/HoldAtStep.h"
#include "support/TempTree.h"

namespace {

using results::BatchRun;
using results::RowStore;
using results::Status;
using testing_support::HoldAtStep;
using testing_support::TempTree;

// One row of a plan, relative to the tree's root.
struct PlanRow {
  std::string folder;  // "" or "d0/", "d0/s/", ...
  std::string name;    // the name the row was listed with
  bool isFolder = false;
  std::string edited;  // when not empty: the caption the user typed instead
  std::string newName;
  bool checked = true;
};

struct Plan {
  std::vector<std::string> folders;                        // made in this order
  std::vector<std::pair<std::string, std::string>> files;  // folder, name; content = folder + name
  std::vector<PlanRow> rows;
};

// A random plan over a small tree: rows for files and folders, some twice,
// some for names that are not there, folders before the rows of their own
// entries, new names that collide, chain, are empty or lead nowhere.
Plan RandomPlan(unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  Plan p;
  p.folders = {"d0/", "d1/", "d0/s/"};
  const std::vector<std::string> names = {"a", "b", "c", "1.txt", "2.txt", "3.txt"};
  for (const std::string& f : {std::string(), std::string("d0/"), std::string("d1/"), std::string("d0/s/")})
    for (const std::string& n : names)
      if (rng() % 3 != 0) p.files.emplace_back(f, n);
  const std::vector<std::string> newNames = {"a",  "b", "c",  "1.txt", "2.txt", "3.txt",       "s",
                                             "d1", "",  "..", "x/y",   "new",   "\xD6\xD0.txt"};
  const std::size_t rows = 4 + pick(24);
  for (std::size_t i = 0; i < rows; ++i) {
    PlanRow r;
    const std::size_t kind = pick(10);
    if (kind < 6 && !p.files.empty()) {
      const auto& f = p.files[pick(p.files.size())];
      r.folder = f.first;
      r.name = f.second;
    } else if (kind < 8) {
      // A folder's own row: its name in its parent.
      const std::string& f = p.folders[pick(p.folders.size())];
      const std::string inner = f.substr(0, f.size() - 1);
      const std::size_t slash = inner.rfind('/');
      r.folder = slash == std::string::npos ? "" : inner.substr(0, slash + 1);
      r.name = slash == std::string::npos ? inner : inner.substr(slash + 1);
      r.isFolder = true;
    } else {
      r.folder = pick(2) ? "" : "d1/";
      r.name = "missing";
    }
    if (pick(8) == 0) r.edited = names[pick(names.size())];
    r.newName = newNames[pick(newNames.size())];
    r.checked = pick(3) != 0;
    p.rows.push_back(r);
  }
  return p;
}

void MakeTree(TempTree& t, const Plan& p) {
  for (const std::string& f : p.folders) t.dir(f);
  for (const auto& [folder, name] : p.files) t.file(folder + name, folder + name);
}

void Fill(RowStore& store, const TempTree& t, const Plan& p) {
  results::RowBatch batch;
  for (const PlanRow& r : p.rows) {
    const results::FolderRef f = results::MakeFolderHere(t.folder(r.folder), t.folder(r.folder));
    batch.Add(f, r.name, r.name, true, r.isFolder);
  }
  store.Append(batch);
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    const PlanRow& r = p.rows[i];
    if (!r.edited.empty()) store.SetName(i, r.edited);
    store.SetNewName(i, r.newName);
    store.SetChecked(i, r.checked);
  }
}

std::vector<Status> StatusesOf(const RowStore& rows) {
  std::vector<Status> s;
  for (std::size_t i = 0; i < rows.size(); ++i) s.push_back(rows.GetStatus(i));
  return s;
}

// Files and folders below the root, with the files' contents.
std::vector<std::string> Tree(const TempTree& t) {
  std::vector<std::string> out = t.contents();
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string rel = pending.back();
    pending.pop_back();
    for (const std::string& e : t.entries(rel)) {
      const std::string path = rel.empty() ? e : rel + "/" + e;
      struct stat st;
      if (::lstat(t.path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        out.push_back(path + "/");
        pending.push_back(path);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Runs a batch to its end on this thread and checks the stream as it comes:
// statuses in order without gaps, progress that only grows, one end.
struct Drained {
  std::vector<Status> statuses;
  std::size_t done = 0, count = 0;
  int ends = 0;
};

Drained RunToEnd(std::unique_ptr<results::BatchSteps> steps, BatchRun::Options options, bool poll) {
  Drained d;
  std::size_t lastProgress = 0;
  results::BatchEvents events;
  events.statuses = [&](std::size_t first, std::span<const Status> s) {
    EXPECT_EQ(first, d.statuses.size()) << "statuses come in order, without gaps";
    d.statuses.insert(d.statuses.end(), s.begin(), s.end());
  };
  events.progress = [&](std::size_t done, std::size_t count, const results::FolderRef& where) {
    EXPECT_GE(done, lastProgress);
    EXPECT_EQ(done, d.statuses.size()) << "the progress follows the statuses handed over";
    EXPECT_LT(done, count);
    EXPECT_TRUE(where);
    lastProgress = done;
  };
  events.finished = [&](std::size_t done, std::size_t count) {
    d.done = done;
    d.count = count;
    ++d.ends;
  };
  BatchRun run(std::move(steps), nullptr, options);
  run.Start();
  if (poll) {
    while (!run.Drain(events)) std::this_thread::yield();
  } else {
    run.DrainUntilFinished(events);
  }
  EXPECT_TRUE(run.finished());
  EXPECT_EQ(d.ends, 1);
  return d;
}

BatchRun::Options RandomOptions(std::mt19937& rng) {
  BatchRun::Options o;
  o.batchSteps = 1 + rng() % 5;
  o.queueChunks = 1 + rng() % 3;
  o.flushAfter = std::chrono::milliseconds(rng() % 2);
  return o;
}

TEST(BatchRunApply, StatusesAndTreeEqualThePlainLoopsForRandomPlans) {
  std::size_t moved = 0, failed = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Plan plan = RandomPlan(seed);
    TempTree loopTree, workerTree;
    MakeTree(loopTree, plan);
    MakeTree(workerTree, plan);
    RowStore loopRows, workerRows;
    Fill(loopRows, loopTree, plan);
    Fill(workerRows, workerTree, plan);

    renaming::ApplyJob plain(loopRows);
    results::RunJobInOrder(plain, loopRows);

    std::mt19937 rng(seed);
    const Drained d =
        RunToEnd(std::make_unique<renaming::ApplySteps>(workerRows), RandomOptions(rng), seed % 2);
    ASSERT_EQ(d.count, plan.rows.size());
    EXPECT_EQ(d.done, plan.rows.size());
    EXPECT_EQ(d.statuses, StatusesOf(loopRows));
    moved += std::count(d.statuses.begin(), d.statuses.end(), Status::Ok);
    failed += std::count(d.statuses.begin(), d.statuses.end(), Status::Error);
    EXPECT_EQ(Tree(workerTree), Tree(loopTree));
    EXPECT_EQ(StatusesOf(workerRows), std::vector<Status>(plan.rows.size(), Status::None))
        << "the worker writes no row; the statuses are the window's to write";
  }
  EXPECT_GT(moved, 100u) << "the plans move entries";
  EXPECT_GT(failed, 100u) << "the plans have moves that fail";
}

TEST(BatchRunDelete, DeletedRowsAndTreeEqualThePlainLoopsForRandomPlans) {
  std::size_t deleted = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Plan plan = RandomPlan(seed);
    TempTree loopTree, workerTree;
    MakeTree(loopTree, plan);
    MakeTree(workerTree, plan);
    RowStore loopRows, workerRows;
    Fill(loopRows, loopTree, plan);
    Fill(workerRows, workerTree, plan);
    const std::optional<std::size_t> selected =
        seed % 5 == 0 ? std::optional<std::size_t>(seed % plan.rows.size()) : std::nullopt;

    const std::vector<std::size_t> gone = results::DeleteEntries(loopRows, selected);

    std::vector<std::size_t> positions = results::RowsToRemove(workerRows, selected);
    const std::vector<std::size_t> asked = positions;
    std::mt19937 rng(seed);
    const Drained d = RunToEnd(std::make_unique<results::DeleteSteps>(workerRows, std::move(positions)),
                               RandomOptions(rng), seed % 2 == 0);
    std::vector<std::size_t> workerGone;
    for (std::size_t i = 0; i < d.statuses.size(); ++i)
      if (d.statuses[i] == Status::Ok) workerGone.push_back(asked[i]);
    EXPECT_EQ(d.done, asked.size());
    EXPECT_EQ(workerGone, gone);
    EXPECT_EQ(Tree(workerTree), Tree(loopTree));
    deleted += gone.size();
  }
  EXPECT_GT(deleted, 50u) << "the plans delete entries";
}

struct TenFiles {
  TenFiles() {
    t.dir("d");
    results::RowBatch batch;
    const results::FolderRef f = results::MakeFolderHere(t.folder("d"), t.folder("d"));
    for (int i = 0; i < 10; ++i) {
      const std::string n = "f" + std::to_string(i);
      t.file("d/" + n, n);
      batch.Add(f, n, n, true, false);
    }
    rows.Append(batch);
    for (std::size_t i = 0; i < 10; ++i) rows.SetNewName(i, "g" + std::to_string(i));
  }
  TempTree t;
  RowStore rows;
};

TEST(BatchRunStop, StatusesComeWhileAStepIsUnderWayAndAStopEndsAfterIt) {
  TenFiles ten;
  HoldAtStep hold(3);
  fsys::ScopedSystemCalls scoped(hold);
  BatchRun::Options options;
  options.flushAfter = std::chrono::milliseconds(0);  // a hand-over before every step
  std::vector<Status> statuses;
  std::size_t progress = 0, endDone = 99;
  std::string where;
  results::BatchEvents events;
  events.statuses = [&](std::size_t first, std::span<const Status> s) {
    ASSERT_EQ(first, statuses.size());
    statuses.insert(statuses.end(), s.begin(), s.end());
  };
  events.progress = [&](std::size_t done, std::size_t, const results::FolderRef& f) {
    progress = done;
    where = f->disk;
  };
  events.finished = [&](std::size_t done, std::size_t) { endDone = done; };
  BatchRun run(std::make_unique<renaming::ApplySteps>(ten.rows), nullptr, options);
  run.Start();
  ASSERT_TRUE(hold.WaitReached()) << "the held step was never reached";
  // The fourth move is under way: the first three statuses and the progress
  // up to it are in the stream already.
  while (progress < 3) {
    run.Drain(events);
    std::this_thread::yield();
  }
  EXPECT_EQ(statuses, std::vector<Status>(3, Status::Ok));
  EXPECT_EQ(where, ten.t.folder("d"));
  EXPECT_FALSE(run.finished());
  run.Stop();
  hold.Release();
  run.DrainUntilFinished(events);
  EXPECT_EQ(endDone, 4u) << "the move under way is completed, no further one starts";
  EXPECT_EQ(statuses, std::vector<Status>(4, Status::Ok));
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    expected.push_back("d/" + std::string(i < 4 ? "g" : "f") + n + "=f" + n);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ten.t.contents(), expected);
}

TEST(BatchRunStop, AStepThatTookLongIsHandedOverBeforeTheNextOne) {
  TenFiles ten;
  // Holds the third move; the second one takes a few milliseconds.
  HoldAtStep sys(2);
  sys.Add({.calls = testing_support::kRenameat2, .from = 2, .times = 1, .action = [] {
             std::this_thread::sleep_for(std::chrono::milliseconds(3));
           }});
  fsys::ScopedSystemCalls scoped(sys);
  BatchRun::Options options;
  options.flushAfter = std::chrono::hours(1);  // never by the clock alone
  options.slowStep = std::chrono::milliseconds(1);
  std::vector<Status> statuses;
  std::size_t progress = 0;
  results::BatchEvents events;
  events.statuses = [&](std::size_t, std::span<const Status> s) {
    statuses.insert(statuses.end(), s.begin(), s.end());
  };
  events.progress = [&](std::size_t done, std::size_t, const results::FolderRef&) { progress = done; };
  BatchRun run(std::make_unique<renaming::ApplySteps>(ten.rows), nullptr, options);
  run.Start();
  ASSERT_TRUE(sys.WaitReached()) << "the held step was never reached";
  // The second move was slow: the statuses so far are handed over before
  // the third starts (a minute is only the bound of a test gone wrong).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (progress < 2 && std::chrono::steady_clock::now() < deadline) {
    run.Drain(events);
    std::this_thread::yield();
  }
  EXPECT_EQ(progress, 2u);
  EXPECT_EQ(statuses, std::vector<Status>(2, Status::Ok));
  sys.Release();
  run.DrainUntilFinished(events);
  EXPECT_EQ(statuses, std::vector<Status>(10, Status::Ok));
}

TEST(BatchRunStop, ADeleteBatchStopsAfterTheDeletionUnderWay) {
  TenFiles ten;
  HoldAtStep hold(5);
  fsys::ScopedSystemCalls scoped(hold);
  std::size_t endDone = 99;
  std::vector<Status> statuses;
  results::BatchEvents events;
  events.statuses = [&](std::size_t, std::span<const Status> s) {
    statuses.insert(statuses.end(), s.begin(), s.end());
  };
  events.finished = [&](std::size_t done, std::size_t) { endDone = done; };
  BatchRun run(
      std::make_unique<results::DeleteSteps>(ten.rows, std::vector<std::size_t>{0, 2, 4, 5, 6, 7, 8, 9}),
      nullptr);
  run.Start();
  ASSERT_TRUE(hold.WaitReached()) << "the held step was never reached";  // deleting row 7
  run.Stop();
  hold.Release();
  run.DrainUntilFinished(events);
  EXPECT_EQ(endDone, 6u);
  EXPECT_EQ(statuses, std::vector<Status>(6, Status::Ok));
  EXPECT_EQ(ten.t.entries("d"), (std::vector<std::string>{"f1", "f3", "f8", "f9"}));
}

TEST(BatchRunStop, ABatchNobodyDrainsEndsWhenItGoesWithNothingHalfDone) {
  TenFiles ten;
  BatchRun::Options options;
  options.batchSteps = 1;
  options.queueChunks = 1;
  {
    // The queue is full after the first chunk: the worker soon waits for
    // room, and is destroyed then or before.
    BatchRun run(std::make_unique<renaming::ApplySteps>(ten.rows), nullptr, options);
    run.Start();
  }
  const std::vector<std::string> files = ten.t.contents();
  ASSERT_EQ(files.size(), 10u);
  bool stillOld = false;
  for (int i = 0; i < 10; ++i) {
    const std::string n = std::to_string(i);
    const bool moved = std::find(files.begin(), files.end(), "d/g" + n + "=f" + n) != files.end();
    const bool old = std::find(files.begin(), files.end(), "d/f" + n + "=f" + n) != files.end();
    EXPECT_NE(moved, old) << "file " << n << " is under exactly one name";
    EXPECT_FALSE(moved && stillOld) << "the moves are a prefix of the list";
    stillOld = stillOld || old;
  }
}

TEST(BatchRunStop, AnEmptyBatchEndsAtOnce) {
  RowStore rows;
  const Drained d = RunToEnd(std::make_unique<renaming::ApplySteps>(rows), {}, false);
  EXPECT_EQ(d.count, 0u);
  EXPECT_EQ(d.done, 0u);
  EXPECT_TRUE(d.statuses.empty());
}

}  // namespace
