// The search core without a window over generated trees, side by side with
// find on the same trees: the time per entry at two sizes (by default
// 100,000 and 1,000,000 entries), so that its growth shows.
//
//   search_core_bench [--entries N] [--small N] [--runs R] [--tree CACHE_DIR] [--seed S]
//                     [--keyword KW] [--make-tree PATH] [--readahead 0,1,2,4,8]
//
// With --readahead LIST only the tree of N entries is searched, by keyword
// and by size class, with the read-ahead at each count of readers in LIST
// (0: none), side by side with find, printing the ratios, the cores this
// process may use (run it under taskset to restrict them), the most
// folders and entries the read-ahead held at once, and in the last run the
// folders whose listing the walk took, those it waited for (a reader being
// on them) and those it found no listing for.
//
// The trees are made by the project's generator (tools/make_tree.cpp) into
// CACHE_DIR (default /tmp/filessearch-bench) and reused when present. Each
// search runs once to warm the cache and then --runs times, the kinds taking
// turns; the minimum and the median are printed, with the time per entry.
//
// Searches (sub-folders on, folders shown, hidden entries included, so that
// the walk examines and lists what find examines and prints):
//   keyword  sEdit1 = KW (lists almost nothing), against
//            LC_ALL=C find ROOT -iname '*KW*'
//   small    size class 2 (below 100 KB), no keyword, against
//            LC_ALL=C find ROOT -size -100k
//   all      no keyword, every entry listed, against LC_ALL=C find ROOT
// Each search is timed twice: "walk" is search::FolderWalk on this thread
// with a sink that takes every passing entry's name and folder record;
// "worker" is search::ThreadSearch with its stream of row chunks drained by
// a plain loop on this thread into a results::RowStore (the window's work
// without the widgets).
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "results/ResultRows.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "search/ReadAhead.h"
#include "search/SearchRun.h"

namespace {

using bench::Median;
using bench::Min;
using Clock = std::chrono::steady_clock;

using Options = bench::SearchOptions;

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) bench::ParseSearchOption(o, argv[i], argv[i + 1]);
  return o;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

using bench::RunFind;
using bench::Timed;

search::RootFolder Root(const std::string& root) {
  return {root + "/", root + "/"};
}

// Takes what the worker's chunk builder takes of a passing entry.
class TakingSink final : public search::WalkSink {
 public:
  void FolderEntered(const search::WalkFolderState&) override {}
  void EntryPassed(const search::WalkFolderState& folder, const search::WalkEntry& e) override {
    bytes_ += e.name().size() + e.diskName().size() + (e.nameExact() ? 1 : 0) + (e.isFolder() ? 1 : 0);
    if (folder.Ref().get() != last_) last_ = folder.Ref().get();
    ++count;
  }
  long count = 0;

 private:
  std::size_t bytes_ = 0;
  const results::FolderInfo* last_ = nullptr;
};

Timed RunWalk(const std::string& root, const search::Criteria& c, int readers = 0,
              search::ReadAhead::Figures* figures = nullptr) {
  search::CriteriaStore store(c);
  std::atomic<bool> searching{true};
  TakingSink sink;
  const Clock::time_point start = Clock::now();
  search::FolderWalk walk(Root(root), store, searching, sink, search::FolderWalk::Options{readers});
  walk.Run();
  const double seconds = Since(start);
  if (figures) *figures = walk.readAheadFigures();
  return {seconds, sink.count};
}

Timed RunWorker(const std::string& root, const search::Criteria& c) {
  search::CriteriaStore store(c);
  std::atomic<bool> searching{true};
  std::mutex m;
  std::condition_variable cv;
  bool pending = false;
  results::RowStore rows;
  search::SearchEvents events;
  events.rows = [&](const results::RowBatch& batch) { rows.Append(batch); };
  const Clock::time_point start = Clock::now();
  search::ThreadSearch run(Root(root), store, searching, [&] {
    std::lock_guard<std::mutex> lock(m);
    pending = true;
    cv.notify_one();
  });
  run.Start();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return pending; });
      pending = false;
    }
    if (run.Drain(events)) break;
  }
  return {Since(start), static_cast<long>(rows.size())};
}

struct Kind {
  const char* name;
  search::Criteria criteria;
  std::vector<std::string> findTest;
};

struct Figures {
  std::vector<double> walk, worker, find;
  long walkCount = 0, workerCount = 0, findCount = 0;
};

std::vector<Kind> Kinds(const Options& o) {
  search::Criteria all;
  all.showFolders = true;
  all.includeHidden = true;
  all.subFolders = true;
  search::Criteria keyword = all;
  keyword.keyword = o.keyword;
  search::Criteria small = all;
  small.sizeMode = 2;
  return {
      {"keyword", keyword, {"-iname", "*" + o.keyword + "*"}},
      {"small", small, {"-size", "-100k"}},
      {"all", all, {}},
  };
}

std::vector<Figures> Measure(const std::string& root, const std::vector<Kind>& kinds, int runs) {
  std::vector<Figures> f(kinds.size());
  for (std::size_t k = 0; k < kinds.size(); ++k) {  // warm the cache, count
    f[k].walkCount = RunWalk(root, kinds[k].criteria).count;
    f[k].workerCount = RunWorker(root, kinds[k].criteria).count;
    f[k].findCount = RunFind(root, kinds[k].findTest).count;
  }
  for (int r = 0; r < runs; ++r) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      f[k].walk.push_back(RunWalk(root, kinds[k].criteria).seconds);
      f[k].worker.push_back(RunWorker(root, kinds[k].criteria).seconds);
      f[k].find.push_back(RunFind(root, kinds[k].findTest).seconds);
    }
  }
  return f;
}

double NsPerEntry(double seconds, long entries) {
  return seconds * 1e9 / static_cast<double>(entries);
}

}  // namespace

int ReadAheadFigures(const Options& o) {
  const std::string root = bench::EnsureTree(o.treeCache, o.entries, o.seed, o.makeTree);
  if (root.empty()) return 1;
  std::vector<Kind> kinds = Kinds(o);
  kinds.pop_back();  // keyword and size class
  std::printf("tree %s (%ld entries), %d runs, warm cache, %u cores for this process (default readers %u)\n",
              root.c_str(), o.entries, o.runs, bench::UsableCores(), search::DefaultReaders());
  std::printf("\n%-8s %8s %10s %10s %9s  %-26s %s\n", "search", "readers", "min ms", "median ms", "x find",
              "held at most", "rows listed");
  for (const Kind& k : kinds) {
    std::vector<double> find;
    long findCount = RunFind(root, k.findTest).count;
    for (int r = 0; r < o.runs; ++r) find.push_back(RunFind(root, k.findTest).seconds);
    for (int readers : o.readahead) {
      search::ReadAhead::Figures fig, peak;
      std::vector<double> t, user, sys;
      long count = RunWalk(root, k.criteria, readers).count;
      for (int r = 0; r < o.runs; ++r) {
        const bench::ProcessCpu before = bench::ProcessCpu::Now();
        t.push_back(RunWalk(root, k.criteria, readers, &fig).seconds);
        const bench::ProcessCpu after = bench::ProcessCpu::Now();
        user.push_back(after.user - before.user);
        sys.push_back(after.sys - before.sys);
        peak.peakFolders = std::max(peak.peakFolders, fig.peakFolders);
        peak.peakEntries = std::max(peak.peakEntries, fig.peakEntries);
        peak.taken = fig.taken;
        peak.waited = fig.waited;
        peak.missed = fig.missed;
        peak.helped = fig.helped;
        peak.readers = std::max(peak.readers, fig.readers);
        peak.fanned = fig.fanned;
        peak.waits = fig.waits;
      }
      char held[64];
      std::snprintf(held, sizeof held, "%zu folders, %zu entries", peak.peakFolders, peak.peakEntries);
      std::printf(
          "%-8s %8d %10.1f %10.1f %9.2f  %-26s %ld  (taken %zu, waited %zu, missed %zu, helped %zu)\n",
          k.name, readers, Min(t) * 1e3, Median(t) * 1e3, Min(t) / Min(find), held, count, peak.taken,
          peak.waited, peak.missed, peak.helped);
      std::printf("%-8s %8s processor time of this process per run (median): user %.0f ms, system %.0f ms\n",
                  "", "", Median(user) * 1e3, Median(sys) * 1e3);
      if (peak.waits)
        std::printf("%-8s %8s reading waits: %zu readers, sizes and times of %zu folders fetched together\n",
                    "", "", peak.readers, peak.fanned);
      else if (peak.fanned)
        std::printf("%-8s %8s sizes and times of %zu large folders fetched together\n", "", "", peak.fanned);
    }
    std::printf("%-8s %8s %10.1f %10.1f %9.2f  %-26s %ld\n", k.name, "find", Min(find) * 1e3,
                Median(find) * 1e3, 1.0, "", findCount);
  }
  std::printf(
      "\ntargets: keyword <= 0.35 x find with 2 cores, <= 0.2 x with 8; size class <= 0.5 x with 2 cores\n");
  std::printf(
      "bound: at most %zu folders (as far as the open-file limit allows, at least %zu) or %zu entries "
      "read ahead and waiting\n",
      search::ReadAhead::kRoomFolders, search::ReadAhead::kMaxFolders, search::ReadAhead::kMaxEntries);
  return 0;
}

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (!o.readahead.empty()) return ReadAheadFigures(o);
  const std::vector<long> sizes = {o.small, o.entries};
  const std::vector<Kind> kinds = Kinds(o);
  std::vector<std::vector<Figures>> all;
  for (long n : sizes) {
    const std::string root = bench::EnsureTree(o.treeCache, n, o.seed, o.makeTree);
    if (root.empty()) return 1;
    std::printf("tree %s (%ld entries), %d runs, warm cache\n", root.c_str(), n, o.runs);
    std::fflush(stdout);
    all.push_back(Measure(root, kinds, o.runs));
  }

  std::printf("\n%-8s %9s  %-7s %10s %10s %9s %9s  %s\n", "search", "entries", "timing", "min ms",
              "median ms", "ns/entry", "x find", "rows listed");
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    for (std::size_t s = 0; s < sizes.size(); ++s) {
      const Figures& f = all[s][k];
      const double find = Min(f.find);
      auto line = [&](const char* timing, const std::vector<double>& t, long count) {
        std::printf("%-8s %9ld  %-7s %10.1f %10.1f %9.1f %9.2f  %ld\n", kinds[k].name, sizes[s], timing,
                    Min(t) * 1e3, Median(t) * 1e3, NsPerEntry(Min(t), sizes[s]), Min(t) / find, count);
      };
      line("walk", f.walk, f.walkCount);
      line("worker", f.worker, f.workerCount);
      line("find", f.find, f.findCount);
    }
  }
  std::printf("\ngrowth of the time per entry from %ld to %ld entries (minimum over minimum):\n", sizes[0],
              sizes[1]);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    auto growth = [&](auto pick) {
      return NsPerEntry(Min(pick(all[1][k])), sizes[1]) / NsPerEntry(Min(pick(all[0][k])), sizes[0]);
    };
    std::printf("  %-8s walk %.2f x   worker %.2f x   find %.2f x\n", kinds[k].name,
                growth([](const Figures& f) { return f.walk; }),
                growth([](const Figures& f) { return f.worker; }),
                growth([](const Figures& f) { return f.find; }));
  }
  std::printf(
      "\nfind counts the root itself where it matches; -size -100k rounds sizes up to whole KiB (the size "
      "class passes sizes below 102,400 bytes).\n");
  return 0;
}
