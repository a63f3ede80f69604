// Fills the result list of a shown (offscreen) main window with a million
// rows through the same hand-off the window's search uses, and prints the
// time the UI thread spends, the longest stall of its event loop while the
// list fills, the time of scrolling to the last row and the peak memory per
// row beyond the empty window.
//
//   list_bench [--rows N] [--batch N] [--view window|result|table|tree]
//
// The rows come from a worker thread in chunks of --batch rows (4096, the
// search worker's chunk size), built the way the search builds them (names of
// about 20 bytes, one shared folder record per folder), and reach the list as
// the window's search hands them over: the worker puts each chunk into a
// queue of at most 8 chunks (waiting while it is full) and, when the queue
// gets its first chunk since the last drain, posts one queued call to the
// window; that call, on the UI thread, takes every queued chunk and does what
// the window's row hand-off does with each: sListView1Rows->AppendRows and
// the count text in panel 2. This is search::ThreadSearch's stream without
// the folder walk, so the figures are the list's own and do not depend on a
// tree on disk; search_bench measures the window's real search over a
// generated tree.
//
// --view window (the default) fills the real TForm1; the other views fill
// the result model alone in a bare window of the list's size (the result
// view, a plain QTableView, a QTreeView) for comparison.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ResultRows.h"
#include "results/ui/ImageList.h"
#include "results/ui/ResultModel.h"
#include "results/ui/ResultView.h"
#include "results/ui/ShellIcons.h"

namespace {

using bench::StatusKb;
using bench::ThreadCpuSeconds;

struct Options {
  long rows = 1000000;
  long batch = 4096;
  enum View { kWindow, kResultView, kPlainTable, kTree } view = kWindow;
};

const char* ViewName(Options::View v) {
  switch (v) {
    case Options::kWindow:
      return "the main window TForm1 (sListView1 over sListView1Rows)";
    case Options::kResultView:
      return "ResultView alone (table view, fixed row height, no redraw for rows appended out of sight)";
    case Options::kPlainTable:
      return "QTableView alone (fixed row height)";
    case Options::kTree:
      return "QTreeView alone (uniform row heights)";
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

// The main window: each chunk goes where the window's search puts it, the
// rows into sListView1Rows and the count into panel 2 of the status bar.
ListTarget WindowList() {
  auto* form = new TForm1;
  ListTarget t;
  t.window = form;
  t.view = form->sListView1;
  t.append = [form](const results::RowBatch& b) {
    form->sListView1Rows->AppendRows(b);
    form->sStatusBar1->panel(2)->setText(QStringLiteral("Count:%1").arg(form->sListView1Rows->rowCount()));
  };
  t.extraBytes = [form] {
    return form->sListView1Rows->rows().MemoryBytes() + form->ImageList1->MemoryBytes();
  };
  return t;
}

// The result list on its own, in a window of the main window's list size.
ListTarget BareList(const Options& o) {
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

ListTarget MakeList(const Options& o) {
  if (o.view == Options::kWindow) return WindowList();
  results::EnsureIconTheme();
  return BareList(o);
}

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
  long batches = 0, drains = 0, paints = 0;
};

// The search's stream of chunks, as search::ThreadSearch runs it: a bounded
// queue, one queued call to the UI thread per burst, the UI thread taking
// everything queued at once.
class Stream {
 public:
  static constexpr std::size_t kQueueChunks = 8;  // as the search worker's queue

  Stream(QObject* receiver, std::function<void(const results::RowBatch&)> handle)
      : receiver_(receiver), handle_(std::move(handle)) {}

  // Worker: waits for room, queues the chunk, asks for a drain when the queue
  // was empty since the last one.
  void Push(results::RowBatch chunk) {
    bool notify = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return queue_.size() < kQueueChunks; });
      queue_.push_back(std::move(chunk));
      if (!notified_) notified_ = notify = true;
    }
    if (notify)
      QMetaObject::invokeMethod(
          receiver_, [this] { Drain(); }, Qt::QueuedConnection);
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }

  // UI thread.
  void Drain() {
    ++drains;
    std::deque<results::RowBatch> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      notified_ = false;
      taken.swap(queue_);
    }
    room_.notify_one();
    for (const auto& chunk : taken) {
      QElapsedTimer t;
      t.start();
      handle_(chunk);
      inAppend += static_cast<double>(t.nsecsElapsed()) * 1e-9;
      ++batches;
      appended += static_cast<long>(chunk.size());
    }
  }
  bool Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_ && queue_.empty();
  }

  double inAppend = 0;
  long batches = 0, drains = 0, appended = 0;

 private:
  QObject* receiver_;
  std::function<void(const results::RowBatch&)> handle_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<results::RowBatch> queue_;
  bool notified_ = false;
  bool finished_ = false;
};

// Fills target with o.rows rows from a worker thread through the stream.
// Returns when the last row is in and the view has been drawn.
FillFigures Fill(const ListTarget& target, const Options& o) {
  FillFigures f;
  Stream stream(target.window, target.append);
  bench::StallMeter stalls;
  PaintMeter paints;
  target.view->viewport()->installEventFilter(&paints);
  QElapsedTimer wall;
  const double cpu0 = ThreadCpuSeconds();
  wall.start();
  stalls.Start();

  std::thread worker([&] {
    results::FolderRef folder;
    for (long first = 0; first < o.rows; first += o.batch) {
      results::RowBatch batch;
      BuildBatch(first, std::min(o.batch, o.rows - first), batch, folder);
      stream.Push(std::move(batch));
    }
    stream.Finish();
  });

  bench::WaitUntil([&] { return stream.Done() && stream.appended >= o.rows; }, 600000);
  worker.join();
  QCoreApplication::processEvents();
  target.view->viewport()->repaint();
  f.longestStall = stalls.Stop();
  target.view->viewport()->removeEventFilter(&paints);
  f.painting = paints.seconds;
  f.paints = paints.count;
  f.wall = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
  f.uiCpu = ThreadCpuSeconds() - cpu0;
  f.inAppend = stream.inAppend;
  f.batches = stream.batches;
  f.drains = stream.drains;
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
    if (k == "--rows") o.rows = std::max(1L, std::stol(v));
    if (k == "--batch") o.batch = std::max(1L, std::stol(v));
    if (k == "--view")
      o.view = v == "tree"     ? Options::kTree
               : v == "table"  ? Options::kPlainTable
               : v == "result" ? Options::kResultView
                               : Options::kWindow;
  }
  return o;
}

const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const Options o = Parse(argc, argv);
  bench::TimedApplication app(argc, argv);

  ListTarget target = MakeList(o);
  target.window->show();
  if (!QTest::qWaitForWindowExposed(target.window)) std::fprintf(stderr, "window not exposed\n");
  QCoreApplication::processEvents();
  const long rssEmpty = StatusKb("VmRSS");
  bench::ResetPeakRss();

  app.Reset();
  const FillFigures f = Fill(target, o);
  const std::string events = app.Summary();
  const double scroll = ScrollToEnd(target);
  const long hwm = StatusKb("VmHWM");
  const long rssEnd = StatusKb("VmRSS");

  const double rows = static_cast<double>(o.rows);
  const double perRowPeak = static_cast<double>(hwm - rssEmpty) * 1024.0 / rows;
  std::printf("list_bench: %s\n", ViewName(o.view));
  std::printf("%ld rows of names of about 20 bytes in %ld chunks of up to %ld rows, %ld drains\n", o.rows,
              f.batches, o.batch, f.drains);
  std::printf("fill, wall clock:             %8.3f s   %7.3f us per row\n", f.wall, f.wall / rows * 1e6);
  std::printf(
      "fill, UI thread CPU:          %8.3f s   %7.3f us per row   target <= 1 s per 1,000,000 rows: %s\n",
      f.uiCpu, f.uiCpu / rows * 1e6, Verdict(f.uiCpu / rows * 1e6 <= 1.0));
  std::printf("  of it in the hand-offs:     %8.3f s   %7.3f ms per chunk\n", f.inAppend,
              f.batches ? f.inAppend / static_cast<double>(f.batches) * 1e3 : 0.0);
  std::printf("  of it drawing the rows:     %8.3f s   %ld times\n", f.painting, f.paints);
  std::printf("longest event-loop stall:     %8.3f ms                      target <= 50 ms: %s\n",
              f.longestStall, Verdict(f.longestStall <= 50));
  std::printf("  the UI thread's events: %s\n", events.c_str());
  std::printf("scroll to the end:            %8.3f ms\n", scroll);
  std::printf("memory: empty window %ld kB, peak %ld kB, at the end %ld kB (VmRSS, VmHWM)\n", rssEmpty, hwm,
              rssEnd);
  std::printf("  peak beyond the empty window: %6.1f bytes per row       target <= 100: %s\n", perRowPeak,
              Verdict(perRowPeak <= 100));
  std::printf("  at the end beyond the window: %6.1f bytes per row\n",
              static_cast<double>(rssEnd - rssEmpty) * 1024.0 / rows);
  std::printf("  held by rows and images:      %6.1f bytes per row\n",
              static_cast<double>(target.extraBytes()) / rows);
  delete target.window;
  return 0;
}
