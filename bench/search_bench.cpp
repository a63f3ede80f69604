// The search of the real window (offscreen) over a generated tree, timed from
// the click on "搜索" until the button reads "搜索" again, side by side with
// find on the same tree and with the project's own walk without a window.
//
//   search_bench [--entries N] [--small N] [--runs R] [--tree CACHE_DIR] [--seed S]
//                [--keyword KW] [--make-tree PATH] [--only SEARCH] [--readahead 1,2,4,8]
//                [--others 1]
//
// The trees (N entries and, for the growth per entry, --small entries) are
// made by the project's generator (tools/make_tree.cpp) into CACHE_DIR
// (default /tmp/filessearch-bench) and reused when present. The cache is warmed before the
// measured runs; every search runs --runs times, the kinds taking turns, and
// the minimum and the median are printed.
//
// Searches, each with the same entries as its comparison (sub-folders on,
// folders shown, hidden entries included, so that the window examines and
// lists what find examines and prints):
//   keyword   sEdit1 = KW, against LC_ALL=C find ROOT -iname '*KW*'
//             (the window lowers "A" to "Z" only, as the C locale does)
//   all       no keyword, every entry listed with its icon, against the walk
//             alone: search::FolderWalk with a sink that takes each passing
//             entry's name and folder record as the worker does, and
//             search::ThreadSearch drained by a plain loop (the worker with
//             its stream of row chunks, but no window)
//   small     size class 2 (sRadioButton2, below 100 KB), against
//             LC_ALL=C find ROOT -size -100k
// Also: the longest stall of the UI event loop during the everything-listed
// search (a 5 ms timer), the peak resident memory of the first such search
// beyond the empty window (taken before any other search of the process),
// and the time per entry at --small and at N entries.
//
// The window searches with the read-ahead at as many readers as the machine
// gives (one fewer than the cores this process may use, at most 8), and the
// walk alone of (b) does the same. With --readahead LIST only the keyword
// and the size-class search run, through the window over the big tree, with
// the read-ahead at each count of readers in LIST (0: none), side by side
// with find, printing the ratios, the cores this process may use (run it
// under taskset to restrict them) and the most memory a search took beyond
// the window before it (for the keyword search, which lists almost nothing,
// that is the read-ahead's). A count of -1 is the search's own choice.
// With --others 1, bfs and fd run the same searches beside find where they
// are installed (fd only the keyword search: its size test counts in other
// units).
//
// --only keyword|all|small (the window), walk, walk-keyword, walk-small (the
// walk alone), thread, thread-keyword, thread-small (ThreadSearch without a
// window), find-name, find-size: runs that one search --runs times over the
// big tree and prints each time (for profiling).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/Main.h"
#include "base/Cp936.h"
#include "results/ui/ResultModel.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "search/SearchRun.h"

namespace {

using bench::Median;
using bench::Min;

struct Options : bench::SearchOptions {
  std::string
      only;  // keyword, all, small, walk, thread, find-name, find-size: that search alone, for profiling
  bool user = false;       // --user 1: the three searches as a user meets them, beside find, bfs and fd
  bool neighbour = false;  // --neighbour 1: with a busy loop at a lower priority on every core
  bool cold = false;       // --cold 1: the caches dropped before every run (as root)
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--only") {
      o.only = v;
    } else if (k == "--user") {
      o.user = v != "0";
    } else if (k == "--neighbour") {
      o.neighbour = v != "0";
    } else if (k == "--cold") {
      o.cold = v != "0";
    } else {
      bench::ParseSearchOption(o, k, v);
    }
  }
  return o;
}

const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

// ---- find ----

using bench::RunFind;
using bench::Timed;

// ---- The walk without a window ----

search::Criteria Everything() {
  search::Criteria c;
  c.showFolders = true;
  c.includeHidden = true;
  c.subFolders = true;
  return c;
}

// Takes of every passing entry what the search worker takes for its row.
class CountingSink final : public search::WalkSink {
 public:
  void FolderEntered(const search::WalkFolderState&) override {}
  void EntryPassed(const search::WalkFolderState& folder, const search::WalkEntry& entry) override {
    const results::FolderRef& ref = folder.Ref();
    bytes +=
        entry.name().size() + entry.diskName().size() + entry.nameExact() + entry.isFolder() + (ref ? 1 : 0);
    ++count;
  }
  long count = 0;
  std::size_t bytes = 0;
};

search::RootFolder Root(const std::string& root) {
  const std::string disk = root + "/";
  return {disk, cp936::FromDisk(disk).text};
}

Timed RunWalk(const std::string& root, const search::Criteria& c) {
  search::CriteriaStore store(c);
  const std::atomic<bool> searching{true};
  CountingSink sink;
  QElapsedTimer t;
  t.start();
  search::FolderWalk walk(Root(root), store, searching, sink,
                          search::FolderWalk::Options{search::FolderWalk::kAutoReaders});
  walk.Run();
  const double seconds = bench::Seconds(t);
  if (std::getenv("FS_BENCH_FIGURES")) {
    const search::ReadAhead::Figures& f = walk.readAheadFigures();
    std::fprintf(stderr,
                 "  read-ahead: taken %zu, waited %zu, missed %zu, helped %zu, taken over %zu, readers %zu, "
                 "mode changes %u\n",
                 f.taken, f.waited, f.missed, f.helped, f.takenOver, f.readers, f.modeChanges);
  }
  return {seconds, sink.count};
}

Timed RunThreadSearch(const std::string& root, const search::Criteria& c) {
  search::CriteriaStore store(c);
  const std::atomic<bool> searching{true};
  Timed r;
  search::SearchEvents events;
  events.rows = [&](const results::RowBatch& rows) { r.count += static_cast<long>(rows.size()); };
  QElapsedTimer t;
  t.start();
  search::ThreadSearch run(Root(root), store, searching, nullptr);
  run.Start();
  run.DrainUntilFinished(events);
  r.seconds = bench::Seconds(t);
  return r;
}

// ---- The window ----

enum class Kind { kKeyword, kAll, kSmall };

struct WindowFigures {
  double seconds = 0, stallMs = 0, uiCpu = 0, clearMs = 0;
  long rows = 0;
  long peakKb = -1;      // the most memory the search took beyond the window before it, -1 unknown
  bool waiting = false;  // the read-ahead ended reading as on a share
  std::string events;    // where the UI thread's time went
  double longestEventMs = 0;
};

bool Idle(TForm1& form) {
  return form.sButton1->text() == QStringLiteral("搜索") && form.sButton1->isEnabled() && !form.worker();
}

// Sets the controls as a user would.
void SetUp(TForm1& form, const std::string& root, Kind kind, const std::string& keyword) {
  form.SearchRootDisk = root + "/";
  form.SearchRoot = QString::fromStdString(form.SearchRootDisk).toStdU16String();
  form.sCheckBox1->setChecked(true);
  form.sCheckBox2->setChecked(true);
  form.sCheckBox3->setChecked(true);
  form.sEdit1->setText(kind == Kind::kKeyword ? QString::fromStdString(keyword) : QString());
  (kind == Kind::kSmall ? form.sRadioButton2 : form.sRadioButton1)->click();
  if (!form.sSpeedButton3->isChecked()) form.sSpeedButton3->click();  // a new record each time
}

WindowFigures RunWindow(TForm1& form, const std::string& root, Kind kind, const std::string& keyword) {
  SetUp(form, root, kind, keyword);
  WindowFigures f;
  {
    // The list of the run before goes first, outside the timing, so that the
    // click's own clearing finds an empty list.
    QElapsedTimer c;
    c.start();
    form.sListView1Rows->Clear();
    QCoreApplication::processEvents();
    f.clearMs = bench::Seconds(c) * 1e3;
  }
  const long before = bench::StatusKb("VmRSS");
  const bool reset = bench::ResetPeakRss();
  const search::ReadAhead::Ended ended = search::ReadAhead::EndedSoFar();
  auto* timed = static_cast<bench::TimedApplication*>(qApp);
  timed->Reset();
  bench::StallMeter stalls;
  const double cpu0 = bench::ThreadCpuSeconds();
  stalls.Start();
  QElapsedTimer t;
  t.start();
  QTest::mouseClick(form.sButton1, Qt::LeftButton);
  if (!bench::WaitUntil([&] { return Idle(form); }, 600000)) std::fprintf(stderr, "the search did not end\n");
  f.seconds = bench::Seconds(t);
  f.stallMs = stalls.Stop();
  f.uiCpu = bench::ThreadCpuSeconds() - cpu0;
  f.rows = form.sListView1Rows->rowCount();
  f.events = timed->Summary();
  f.longestEventMs = timed->Longest() * 1e3;
  if (reset) f.peakKb = bench::StatusKb("VmHWM") - before;
  f.waiting = search::ReadAhead::EndedSoFar().waiting > ended.waiting;
  return f;
}

// ---- The window with each count of readers ----

// bfs and fd with the same tests as find, where they are installed (fd's
// program is fdfind on Debian). fd looks at hidden and ignored entries too
// (-u), matching the name case-insensitively against the glob.
struct Others {
  std::string fd;  // "" when there is none
  bool bfs = false;
};

Others FindOthers() {
  Others o;
  o.bfs = bench::OnPath("bfs");
  if (bench::OnPath("fdfind")) {
    o.fd = "fdfind";
  } else if (bench::OnPath("fd")) {
    o.fd = "fd";
  }
  return o;
}

int CompareReaders(TForm1& form, const Options& o, const std::string& big) {
  const std::vector<std::string> byName = {"-iname", "*" + o.keyword + "*"}, bySize = {"-size", "-100k"};
  const Others others = o.others ? FindOthers() : Others{};
  auto bfs = [&](const std::vector<std::string>& test) {
    std::vector<std::string> argv = {"bfs", big};
    argv.insert(argv.end(), test.begin(), test.end());
    argv.push_back("-print0");
    return bench::RunLister(argv);
  };
  auto fd = [&] { return bench::RunLister({others.fd, "-u", "-0", "-i", "-g", "*" + o.keyword + "*", big}); };
  RunFind(big, byName);  // warm the cache
  RunWindow(form, big, Kind::kKeyword, o.keyword);
  struct Row {
    std::vector<double> keyword, small;
    long keywordRows = 0, smallRows = 0;
    double peakKb = 0;  // memory taken beyond the window before a keyword search, at most
  };
  std::vector<Row> rows(o.readahead.size());
  struct Tool {
    std::vector<double> s;
    long count = 0;
    void Add(const Timed& t) {
      s.push_back(t.seconds);
      count = t.count;
    }
  };
  Tool findName, findSize, bfsName, bfsSize, fdName;
  for (int r = 0; r < o.runs; ++r) {
    findName.Add(RunFind(big, byName));
    findSize.Add(RunFind(big, bySize));
    if (others.bfs) {
      bfsName.Add(bfs(byName));
      bfsSize.Add(bfs(bySize));
    }
    if (!others.fd.empty()) fdName.Add(fd());
    for (std::size_t i = 0; i < o.readahead.size(); ++i) {
      form.SetSearchReaders(o.readahead[i]);
      form.sListView1Rows->Clear();
      QCoreApplication::processEvents();
      const long before = bench::StatusKb("VmRSS");
      const bool reset = bench::ResetPeakRss();
      const WindowFigures k = RunWindow(form, big, Kind::kKeyword, o.keyword);
      if (reset)
        rows[i].peakKb = std::max(rows[i].peakKb, static_cast<double>(bench::StatusKb("VmHWM") - before));
      const WindowFigures s = RunWindow(form, big, Kind::kSmall, o.keyword);
      rows[i].keyword.push_back(k.seconds);
      rows[i].small.push_back(s.seconds);
      rows[i].keywordRows = k.rows;
      rows[i].smallRows = s.rows;
    }
  }
  form.SetSearchReaders(search::FolderWalk::kAutoReaders);
  form.sListView1Rows->Clear();
  std::printf(
      "search_bench --readahead: the window offscreen, %d runs of each, cache warm, %u cores for this "
      "process (default readers %u)\n",
      o.runs, bench::UsableCores(), search::DefaultReaders());
  std::printf("tree %s (%ld entries)\n\n", big.c_str(), o.entries);
  std::printf("%-8s %8s %10s %10s %8s %10s %10s %8s %14s\n", "readers", "", "keyword", "median", "x find",
              "size", "median", "x find", "memory (kB)");
  for (std::size_t i = 0; i < o.readahead.size(); ++i) {
    const Row& x = rows[i];
    const std::string label = o.readahead[i] < 0 ? "auto" : std::to_string(o.readahead[i]);
    std::printf("%-8s %8s %9.0fms %8.0fms %8.3f %8.0fms %8.0fms %8.3f %14.0f\n", label.c_str(), "",
                Min(x.keyword) * 1e3, Median(x.keyword) * 1e3, Min(x.keyword) / Min(findName.s),
                Min(x.small) * 1e3, Median(x.small) * 1e3, Min(x.small) / Min(findSize.s), x.peakKb);
    if (!fdName.s.empty())
      std::printf("%-8s %8s %10s %10s %8.3f x fd\n", "", "", "", "", Min(x.keyword) / Min(fdName.s));
    if (x.keywordRows != findName.count || x.smallRows + 1 < findSize.count * 99 / 100)
      std::printf("         (listed %ld and %ld; find printed %ld and %ld)\n", x.keywordRows, x.smallRows,
                  findName.count, findSize.count);
  }
  auto tool = [](const char* name, const Tool& n, const Tool* z, const Tool& findN, const Tool& findZ) {
    if (n.s.empty()) return;
    std::printf("%-8s %8s %9.0fms %8.0fms %8.3f", name, "", Min(n.s) * 1e3, Median(n.s) * 1e3,
                Min(n.s) / Min(findN.s));
    if (z && !z->s.empty()) {
      std::printf(" %8.0fms %8.0fms %8.3f", Min(z->s) * 1e3, Median(z->s) * 1e3, Min(z->s) / Min(findZ.s));
    } else {
      std::printf(" %10s %10s %8s", "-", "-", "");
    }
    std::printf("   (printed %ld", n.count);
    if (z && !z->s.empty()) std::printf(" and %ld", z->count);
    std::printf(")\n");
  };
  tool("find", findName, &findSize, findName, findSize);
  tool("bfs", bfsName, &bfsSize, findName, findSize);
  tool("fd", fdName, nullptr, findName, findSize);
  if (o.others && !others.bfs) std::printf("bfs is not installed\n");
  if (o.others && others.fd.empty()) std::printf("fd is not installed\n");
  std::printf(
      "\ntargets: keyword <= 0.35 x find with 2 cores, <= 0.2 x with 8; size class <= 0.5 x with 2 cores\n");
  std::printf(
      "bound: at most %zu folders (as far as the open-file limit allows, at least %zu; %u readers and %u "
      "fetching where reading waits) or %zu entries read ahead and waiting\n",
      search::ReadAhead::kRoomFolders, search::ReadAhead::kMaxFolders, search::ReadAhead::kWaitingReaders,
      search::ReadAhead::kFetchers, search::ReadAhead::kMaxEntries);
  return 0;
}

// ---- The three searches as a user meets them ----

// Keeps every core this process may use busy at a lower priority (one busy
// loop per core, 10 steps of niceness below this process), as a build in the
// background does, until it goes.
class Neighbour {
 public:
  void Start() {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return;
    const int nice = getpriority(PRIO_PROCESS, 0) + 10;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &cpus)) continue;
      const pid_t pid = ::fork();
      if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        sched_setaffinity(0, sizeof one, &one);
        setpriority(PRIO_PROCESS, 0, nice);
        volatile unsigned long spins = 0;
        for (;;) spins = spins + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  std::size_t size() const { return pids_.size(); }
  ~Neighbour() {
    for (pid_t p : pids_) ::kill(p, SIGKILL);
    for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// Writes the file system's dirty data and drops the page, dentry and inode
// caches; false where that is not permitted.
bool DropCaches() {
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "3", 1) == 1;
  ::close(fd);
  return ok;
}

std::string LoadAverages() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int UserRounds(TForm1& form, const Options& o, const std::string& big) {
  const Others others = FindOthers();
  struct Search {
    const char* name;
    Kind kind;
    std::vector<std::string> findTest;  // find's and bfs's test
    std::vector<std::string> fdArgs;    // fd's options before the folder
    double findTarget[3];               // at 2 cores, 8, all
  };
  const std::string glob = "*" + o.keyword + "*";
  const Search searches[] = {
      {"keyword", Kind::kKeyword, {"-iname", glob}, {"-u", "-0", "-i", "-g", glob}, {0.33, 0.18, 0.15}},
      {"size class 2",
       Kind::kSmall,
       {"-size", "-100k"},
       {"-u", "-0", "-S", "-100ki", "."},
       {0.45, 0.22, 0.2}},
      {"everything", Kind::kAll, {}, {"-u", "-0", "."}, {0.5, 0.27, 0.2}},
  };
  auto peer = [&](const std::string& tool, const Search& s) {
    std::vector<std::string> argv;
    if (tool == "fd") {
      argv.push_back(others.fd);
      argv.insert(argv.end(), s.fdArgs.begin(), s.fdArgs.end());
      argv.push_back(big);
    } else {
      argv = {tool, big};
      argv.insert(argv.end(), s.findTest.begin(), s.findTest.end());
      argv.push_back("-print0");
    }
    return bench::RunLister(argv);
  };
  std::vector<std::string> tools = {"find"};
  if (others.bfs) tools.push_back("bfs");
  if (!others.fd.empty()) tools.push_back("fd");

  // Warm the cache, and the window's first search of everything: the memory
  // it takes beyond the empty window is the figure per row (later searches
  // reuse what the first one's list left to the allocator).
  RunFind(big, {});
  const WindowFigures first = RunWindow(form, big, Kind::kAll, o.keyword);
  const std::string loadBefore = LoadAverages();

  Neighbour neighbour;
  if (o.neighbour) neighbour.Start();
  bool cold = o.cold;
  struct Runs {
    std::map<std::string, std::vector<double>> tool;  // seconds
    std::map<std::string, long> printed;
    std::vector<double> window;
    std::string modes;
    long rows = 0, peakKb = 0;
  };
  std::vector<Runs> runs(std::size(searches));
  for (int r = 0; r < o.runs; ++r) {
    for (std::size_t i = 0; i < std::size(searches); ++i) {
      const Search& s = searches[i];
      Runs& x = runs[i];
      for (const std::string& tool : tools) {
        if (cold && !DropCaches()) cold = false;
        const Timed t = peer(tool, s);
        x.tool[tool].push_back(t.seconds);
        x.printed[tool] = t.count;
      }
      if (cold && !DropCaches()) cold = false;
      const WindowFigures w = RunWindow(form, big, s.kind, o.keyword);
      x.window.push_back(w.seconds);
      x.modes += w.waiting ? 'S' : 'L';
      x.rows = w.rows;
      x.peakKb = std::max(x.peakKb, w.peakKb);
    }
  }
  const std::size_t busy = neighbour.size();
  form.sListView1Rows->Clear();

  const unsigned cores = bench::UsableCores();
  std::printf(
      "search_bench --user: the window offscreen, %d rounds, cache %s, %u cores for this process, %s; "
      "load averages %s before, %s after\n",
      o.runs,
      o.cold ? (cold ? "cold (caches dropped before every run)" : "WARM: dropping caches not permitted")
             : "warm",
      cores,
      busy ? ("with a neighbour: " + std::to_string(busy) + " busy loops at nice +10").c_str() : "quiet",
      loadBefore.c_str(), LoadAverages().c_str());
  std::printf("tree %s (%ld entries)\n", big.c_str(), o.entries);
  std::printf("%-13s %-7s %9s %9s %9s %7s %10s %10s  %s\n", "search", "", "fastest", "median", "slowest",
              "spread", "x find", "(fastest)", "listed / modes (L local, S share)");
  const int column = cores <= 2 ? 0 : cores <= 8 ? 1 : 2;
  for (std::size_t i = 0; i < std::size(searches); ++i) {
    const Search& s = searches[i];
    const Runs& x = runs[i];
    const std::vector<double>& find = x.tool.at("find");
    auto line = [&](const char* name, const std::vector<double>& t, const std::string& tail) {
      std::printf("%-13s %-7s %7.0fms %7.0fms %7.0fms %6.2fx %9.3fx %9.3fx  %s\n",
                  name == std::string("window") ? s.name : "", name, Min(t) * 1e3, Median(t) * 1e3,
                  bench::Max(t) * 1e3, bench::Max(t) / Min(t), Median(t) / Median(find), Min(t) / Min(find),
                  tail.c_str());
    };
    line("window", x.window, std::to_string(x.rows) + " " + x.modes);
    for (const std::string& tool : tools)
      line(tool.c_str(), x.tool.at(tool), std::to_string(x.printed.at(tool)));
    const double ratio = Median(x.window) / Median(find);
    std::printf("%-13s target x find <= %.2f at %s: %s; spread <= 1.3: %s; peak beyond the window %ld kB\n",
                "", s.findTarget[column],
                column == 0   ? "2 cores"
                : column == 1 ? "8 cores"
                              : "all cores",
                Verdict(ratio <= s.findTarget[column]), Verdict(bench::Max(x.window) / Min(x.window) <= 1.3),
                x.peakKb);
  }
  if (first.peakKb >= 0 && first.rows > 0)
    std::printf(
        "memory: the first search of everything took %.1f bytes per row beyond the empty window (%ld "
        "rows)   target <= 100: %s\n",
        static_cast<double>(first.peakKb) * 1024.0 / static_cast<double>(first.rows), first.rows,
        Verdict(static_cast<double>(first.peakKb) * 1024.0 <= 100.0 * static_cast<double>(first.rows)));
  if (!others.bfs) std::printf("bfs is not installed\n");
  if (others.fd.empty()) std::printf("fd is not installed\n");
  std::printf("fd's size test is -S -100ki (files only); find's and bfs's -size -100k\n");
  return 0;
}

// ---- Report ----

struct Series {
  std::vector<double> s;
  long count = -1;
  void Add(const Timed& t) {
    s.push_back(t.seconds);
    count = t.count;
  }
  void Add(const WindowFigures& w) {
    s.push_back(w.seconds);
    count = w.rows;
  }
};

void Line(const char* what, const Series& x) {
  std::printf("  %-44s min %7.3f s  median %7.3f s  (%ld listed)\n", what, Min(x.s), Median(x.s), x.count);
}

void Ratio(const char* what, const Series& a, const Series& b, double target) {
  const double r = Min(a.s) / Min(b.s);
  std::printf("  %-44s %.2f x (medians %.2f x)   target <= %.1f x: %s\n", what, r, Median(a.s) / Median(b.s),
              target, Verdict(r <= target));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const Options o = Parse(argc, argv);
  const std::string big = bench::EnsureTree(o.treeCache, o.entries, o.seed, o.makeTree);
  const std::string small = bench::EnsureTree(o.treeCache, o.small, o.seed, o.makeTree);
  if (big.empty() || small.empty()) return 1;

  bench::TimedApplication app(argc, argv);
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) std::fprintf(stderr, "window not exposed\n");
  QCoreApplication::processEvents();

  if (o.user) return UserRounds(form, o, big);
  if (!o.readahead.empty()) return CompareReaders(form, o, big);

  if (!o.only.empty()) {
    const auto kind = o.only == "keyword" ? Kind::kKeyword : o.only == "small" ? Kind::kSmall : Kind::kAll;
    for (int r = 0; r < o.runs; ++r) {
      Timed t;
      double stall = 0, cpu = 0;
      search::Criteria c = Everything();
      if (o.only == "walk-small" || o.only == "thread-small") c.sizeMode = 2;
      if (o.only == "walk-keyword" || o.only == "thread-keyword") c.keyword = o.keyword;
      if (o.only.starts_with("walk")) {
        t = RunWalk(big, c);
      } else if (o.only.starts_with("thread")) {
        t = RunThreadSearch(big, c);
      } else if (o.only == "find-name") {
        t = RunFind(big, {"-iname", "*" + o.keyword + "*"});
      } else if (o.only == "find-size") {
        t = RunFind(big, {"-size", "-100k"});
      } else {
        const WindowFigures w = RunWindow(form, big, kind, o.keyword);
        t = {w.seconds, w.rows};
        stall = w.stallMs;
        cpu = w.uiCpu;
        std::printf("  UI thread: %s\n", w.events.c_str());
      }
      std::printf("%s: %.3f s, %ld listed, longest stall %.1f ms, UI thread CPU %.3f s\n", o.only.c_str(),
                  t.seconds, t.count, stall, cpu);
    }
    return 0;
  }

  // Warm the cache (the window is not involved, so its memory stays as it is).
  RunFind(big, {"-iname", "*" + o.keyword + "*"});
  RunWalk(big, Everything());

  // (e) memory: the first search of the process that lists everything.
  const long rssEmpty = bench::StatusKb("VmRSS");
  const bool peakReset = bench::ResetPeakRss();
  const WindowFigures first = RunWindow(form, big, Kind::kAll, o.keyword);
  const long hwm = bench::StatusKb("VmHWM");
  const long rssListed = bench::StatusKb("VmRSS");

  Series findNameLocale, findName, winName, findSmall, winSmall, walkAll, threadAll, winAll;
  std::vector<double> stalls{first.stallMs}, uiCpu{first.uiCpu}, clears;
  WindowFigures worstRun = first;
  winAll.Add(first);
  const search::Criteria all = Everything();
  for (int r = 0; r < o.runs; ++r) {
    findName.Add(RunFind(big, {"-iname", "*" + o.keyword + "*"}));
    findNameLocale.Add(RunFind(big, {"-iname", "*" + o.keyword + "*"}, false));
    winName.Add(RunWindow(form, big, Kind::kKeyword, o.keyword));
    findSmall.Add(RunFind(big, {"-size", "-100k"}));
    const WindowFigures s = RunWindow(form, big, Kind::kSmall, o.keyword);
    winSmall.Add(s);
    walkAll.Add(RunWalk(big, all));
    threadAll.Add(RunThreadSearch(big, all));
    if (r + 1 < o.runs) {  // one run fewer: the first one counts
      const WindowFigures w = RunWindow(form, big, Kind::kAll, o.keyword);
      winAll.Add(w);
      stalls.push_back(w.stallMs);
      if (w.stallMs > worstRun.stallMs) worstRun = w;
      uiCpu.push_back(w.uiCpu);
      clears.push_back(w.clearMs);
    }
  }

  // (f) the same everything-listed search over the small tree.
  RunFind(small, {"-iname", "*" + o.keyword + "*"});
  Series walkSmallTree, winSmallTree;
  for (int r = 0; r < o.runs; ++r) {
    walkSmallTree.Add(RunWalk(small, all));
    winSmallTree.Add(RunWindow(form, small, Kind::kAll, o.keyword));
  }
  form.sListView1Rows->Clear();

  std::printf("search_bench: the window offscreen, %d runs of each, cache warm\n", o.runs);
  std::printf("tree %s (%ld entries); small tree %s (%ld entries)\n", big.c_str(), o.entries, small.c_str(),
              o.small);
  std::printf("window: sub-folders on, folders shown, hidden entries included; find with LC_ALL=C\n\n");

  std::printf("(a) keyword \"%s\", listing almost nothing\n", o.keyword.c_str());
  Line("find ROOT -iname '*KW*'", findName);
  Line("window", winName);
  Ratio("window / find", winName, findName, 0.6);
  const char* lang = std::getenv("LC_ALL");
  if (!lang || !*lang) lang = std::getenv("LANG");
  std::printf("  %-44s min %7.3f s: window / find %.2f x (for reference)\n",
              (std::string("the same find in the locale ") + (lang && *lang ? lang : "POSIX")).c_str(),
              Min(findNameLocale.s), Min(winName.s) / Min(findNameLocale.s));

  std::printf("(b) no keyword, every entry listed with its icon\n");
  Line("walk alone (FolderWalk, no window)", walkAll);
  Line("ThreadSearch drained without a window", threadAll);
  Line("window", winAll);
  Ratio("window / walk alone", winAll, walkAll, 1.2);
  std::printf("  %-44s %.2f x (for reference)\n", "window / ThreadSearch without a window",
              Min(winAll.s) / Min(threadAll.s));
  std::printf("  UI thread CPU in the window's search:        min %7.3f s  median %7.3f s\n", Min(uiCpu),
              Median(uiCpu));
  std::printf("  clearing the list of the run before (untimed): median %.1f ms\n", Median(clears));

  std::printf("(c) size class 2 (below 100 KB), no keyword\n");
  Line("find ROOT -size -100k", findSmall);
  Line("window", winSmall);
  Ratio("window / find", winSmall, findSmall, 0.9);

  const double worst = bench::Max(stalls);
  std::printf(
      "(d) longest UI event-loop stall, everything listed: worst %.1f ms, median %.1f ms   "
      "target <= 50 ms: %s\n",
      worst, Median(stalls), Verdict(worst <= 50));

  const double perRow = static_cast<double>(hwm - rssEmpty) * 1024.0 / static_cast<double>(first.rows);
  std::printf("(e) memory: empty window %ld kB, peak %ld kB with %ld rows listed, %ld kB after it%s\n",
              rssEmpty, hwm, first.rows, rssListed, peakReset ? "" : " (peak not reset: it may be older)");
  std::printf("    peak beyond the empty window: %.1f bytes per row   target <= 100: %s\n", perRow,
              Verdict(perRow <= 100));

  const double perBig = Min(winAll.s) / static_cast<double>(winAll.count);
  const double perSmall = Min(winSmallTree.s) / static_cast<double>(winSmallTree.count);
  const double walkBig = Min(walkAll.s) / static_cast<double>(walkAll.count);
  const double walkSmall = Min(walkSmallTree.s) / static_cast<double>(walkSmallTree.count);
  std::printf(
      "(f) time per entry, everything listed: %ld entries %.3f us, %ld entries %.3f us: growth %.2f x   "
      "target <= 1.2 x: %s\n",
      winSmallTree.count, perSmall * 1e6, winAll.count, perBig * 1e6, perBig / perSmall,
      Verdict(perBig / perSmall <= 1.2));
  std::printf("    the walk alone: %.3f us and %.3f us per entry: growth %.2f x (for reference)\n",
              walkSmall * 1e6, walkBig * 1e6, walkBig / walkSmall);
  return 0;
}
