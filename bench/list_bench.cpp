// Fills the result list of a shown (offscreen) window with a million rows the
// way a search hands them over: a worker thread builds batches of rows and
// gives each to the UI thread, waiting until the list has taken it. Prints
// the time the UI thread spends, the longest stall of its event loop while
// the list fills, the time of scrolling to the last row and the peak memory
// per row.
//
//   list_bench [--rows N] [--batch N] [--view result|table|tree]
//
// The list under measurement is made by MakeList(); to measure another list
// (the main window's own), give ListTarget a window, its view and the
// function through which that window takes a batch of rows.
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "results/ResultRows.h"
#include "results/ui/ImageList.h"
#include "results/ui/ResultModel.h"
#include "results/ui/ResultView.h"
#include "results/ui/ShellIcons.h"

namespace {

struct Options {
  long rows = 1000000;
  long batch = 4096;
  enum View { kResultView, kPlainTable, kTree } view = kResultView;
};

const char* ViewName(Options::View v) {
  switch (v) {
    case Options::kResultView:
      return "ResultView (table view, fixed row height, no redraw for rows appended out of sight)";
    case Options::kPlainTable:
      return "QTableView (fixed row height)";
    case Options::kTree:
      return "QTreeView (uniform row heights)";
  }
  return "";
}

// A list to fill: the window that shows it, its view, and the way rows get
// into it (called on the UI thread, one batch at a time).
struct ListTarget {
  QWidget* window = nullptr;
  QAbstractItemView* view = nullptr;
  std::function<void(const results::RowBatch&)> append;
  std::function<std::size_t()> extraBytes;  // bytes the list says it holds, for the report
};

// The result list on its own, in a window of the main window's list size.
ListTarget MakeList(const Options& o) {
  auto* window = new QWidget;
  window->resize(440, 550);
  auto* images = new results::ImageList(window);
  auto* model = new results::ResultModel(images, window);
  QAbstractItemView* view;
  if (o.view == Options::kTree) {
    auto* tree = new QTreeView(window);
    tree->setModel(model);
    tree->setUniformRowHeights(true);
    tree->setRootIsDecorated(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setIconSize(QSize(16, 16));
    view = tree;
  } else {
    auto* table = o.view == Options::kPlainTable ? new QTableView(window) : new results::ResultView(window);
    results::ConfigureResultView(table, model);
    view = table;
  }
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(view);
  ListTarget t;
  t.window = window;
  t.view = view;
  t.append = [model](const results::RowBatch& b) { model->AppendRows(b); };
  t.extraBytes = [model, images] { return model->rows().MemoryBytes() + images->MemoryBytes(); };
  return t;
}

// ---- Measuring ----

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A field of /proc/self/status in kB.
long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stol(line.substr(n + 1));
  return -1;
}

// Records how late a 5 ms timer fires: the longest time the event loop did
// not get round to it.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_ - 5'000'000);
      last_ = now;
    });
  }
  void Start() {
    clock_.start();
    last_ = 0;
    longest_ = 0;
    timer_.start();
  }
  double Stop() {
    timer_.stop();
    return static_cast<double>(longest_) * 1e-6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

// ---- The worker's side: batches as the search builds them ----

// Names of about 20 bytes, a new folder every 50 rows, a few kinds of files.
void BuildBatch(long first, long count, results::RowBatch& out, results::FolderRef& folder) {
  static const char* const kSuffixes[] = {".txt", ".jpg", ".cpp", ".pdf", ".txt", ""};
  out.clear();
  out.reserve(static_cast<std::size_t>(count), static_cast<std::size_t>(count) * 20);
  char name[64];
  for (long i = first; i < first + count; ++i) {
    if (i % 50 == 0 || !folder) {
      char dir[64];
      std::snprintf(dir, sizeof dir, "/srv/data/archive/f%07ld/", i / 50);
      folder = results::MakeFolder(dir, dir);
    }
    const int n = std::snprintf(name, sizeof name, "file_%010ld%s", i, kSuffixes[i % 6]);
    out.Add(folder, std::string_view(name, static_cast<std::size_t>(n)),
            std::string_view(name, static_cast<std::size_t>(n)), true, false);
  }
}

// Time spent drawing the list's rows.
class PaintMeter : public QObject {
 public:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Paint || busy_) return false;
    // Deliver the event here, through the view's own filters, and time it.
    busy_ = true;
    QElapsedTimer t;
    t.start();
    QCoreApplication::sendEvent(o, e);
    seconds += static_cast<double>(t.nsecsElapsed()) * 1e-9;
    ++count;
    busy_ = false;
    return true;
  }
  double seconds = 0;
  long count = 0;

 private:
  bool busy_ = false;
};

struct FillFigures {
  double wall = 0, uiCpu = 0, inAppend = 0, longestStall = 0, painting = 0;
  long batches = 0, paints = 0;
};

// Fills target with o.rows rows: a worker builds each batch and hands it to
// the UI thread, which appends it in one event-loop turn; the worker waits for
// the hand-over before it goes on (one batch may wait while the next is
// built). Returns when the last row is in and the view has been drawn.
FillFigures Fill(const ListTarget& target, const Options& o) {
  FillFigures f;
  std::mutex m;
  std::condition_variable cv;
  int inFlight = 0;
  bool done = false;
  long appended = 0;

  StallMeter stalls;
  PaintMeter paints;
  target.view->viewport()->installEventFilter(&paints);
  QElapsedTimer wall;
  const double cpu0 = ThreadCpuSeconds();
  wall.start();
  stalls.Start();

  std::thread worker([&] {
    results::FolderRef folder;
    for (long first = 0; first < o.rows; first += o.batch) {
      auto batch = std::make_shared<results::RowBatch>();
      BuildBatch(first, std::min(o.batch, o.rows - first), *batch, folder);
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inFlight < 1; });
        ++inFlight;
      }
      QMetaObject::invokeMethod(
          qApp,
          [&, batch] {
            QElapsedTimer t;
            t.start();
            target.append(*batch);
            f.inAppend += static_cast<double>(t.nsecsElapsed()) * 1e-9;
            ++f.batches;
            appended += static_cast<long>(batch->size());
            std::lock_guard<std::mutex> lock(m);
            --inFlight;
            cv.notify_all();
          },
          Qt::QueuedConnection);
    }
    std::lock_guard<std::mutex> lock(m);
    done = true;
  });

  while (true) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    std::lock_guard<std::mutex> lock(m);
    if (done && inFlight == 0 && appended >= o.rows) break;
  }
  worker.join();
  QCoreApplication::processEvents();
  target.view->viewport()->repaint();
  f.longestStall = stalls.Stop();
  target.view->viewport()->removeEventFilter(&paints);
  f.painting = paints.seconds;
  f.paints = paints.count;
  f.wall = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  f.uiCpu = ThreadCpuSeconds() - cpu0;
  return f;
}

double ScrollToEnd(const ListTarget& target) {
  QElapsedTimer t;
  t.start();
  target.view->scrollToBottom();
  QCoreApplication::processEvents();
  target.view->viewport()->repaint();
  return static_cast<double>(t.nsecsElapsed()) * 1e-6;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--rows") o.rows = std::stol(v);
    if (k == "--batch") o.batch = std::max(1L, std::stol(v));
    if (k == "--view")
      o.view = v == "tree" ? Options::kTree : v == "table" ? Options::kPlainTable : Options::kResultView;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const Options o = Parse(argc, argv);
  QApplication app(argc, argv);
  results::EnsureIconTheme();

  ListTarget target = MakeList(o);
  target.window->show();
  if (!QTest::qWaitForWindowExposed(target.window)) std::fprintf(stderr, "window not exposed\n");
  QCoreApplication::processEvents();
  const long rssEmpty = StatusKb("VmRSS");

  const FillFigures f = Fill(target, o);
  const double scroll = ScrollToEnd(target);
  const long hwm = StatusKb("VmHWM");
  const long rssEnd = StatusKb("VmRSS");

  const double rows = static_cast<double>(o.rows);
  std::printf("list: %s\n%ld rows in %ld batches of up to %ld rows\n", ViewName(o.view), o.rows, f.batches,
              o.batch);
  std::printf("fill, wall clock:         %8.3f s   %7.3f us per row\n", f.wall, f.wall / rows * 1e6);
  std::printf("fill, UI thread CPU:      %8.3f s   %7.3f us per row\n", f.uiCpu, f.uiCpu / rows * 1e6);
  std::printf("  of it in the appends:   %8.3f s   %7.3f ms per batch\n", f.inAppend,
              f.batches ? f.inAppend / static_cast<double>(f.batches) * 1e3 : 0.0);
  std::printf("  of it drawing the rows: %8.3f s   %ld times\n", f.painting, f.paints);
  std::printf("longest event-loop stall: %8.3f ms\n", f.longestStall);
  std::printf("scroll to the end:        %8.3f ms\n", scroll);
  std::printf("memory: empty window %ld kB, peak %ld kB, at the end %ld kB\n", rssEmpty, hwm, rssEnd);
  std::printf("  peak beyond the empty window:   %6.1f bytes per row\n",
              static_cast<double>(hwm - rssEmpty) * 1024.0 / rows);
  std::printf("  at the end beyond the window:   %6.1f bytes per row\n",
              static_cast<double>(rssEnd - rssEmpty) * 1024.0 / rows);
  std::printf("  held by rows and images:        %6.1f bytes per row\n",
              static_cast<double>(target.extraBytes()) / rows);
  delete target.window;
  return 0;
}
