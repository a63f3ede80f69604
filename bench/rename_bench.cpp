// Renaming through the real window (offscreen): 100,000 files in 1,000
// folders listed by the window's own search, "Ready", then "执行" with the
// confirmation answered, timed from the click until the last row's status is
// in the list (the moves run on a worker thread while the event loop goes
// on), with the longest stall of the event loop meanwhile; in the same run, a plain loop of
// renameat2(RENAME_NOREPLACE) makes the very same moves in a fresh tree of
// the same shape. Then "撤销修改" takes the run back, timed the same way from
// the menu item until the last status is in the list, beside a plain loop
// that makes the same moves back, newest first, in the plain tree. Also
// "Ready" alone, over these rows and over a million rows put into the list
// directly.
//
//   rename_bench [--folders N] [--files-per-folder N] [--runs R] [--million N] [--relative 1]
//
// With --relative 1, a third fresh tree takes the same moves in a plain loop
// relative to a handle of each folder (opened once per folder, timed), the
// way the window moves: on a share that caches nothing, the loop by whole
// paths pays a lookup for every folder of each path.
//
// Every run makes two fresh trees (TMPDIR, else /tmp): one for the window,
// one for the plain loop; the two take turns at going first, and the page
// cache is flushed to disk (sync) before each timed part. The plain loop
// renames the same old paths to the same new paths as the window, with the
// paths built before the clock starts. rename_core_bench measures the
// applying code without a window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "app/Main.h"
#include "app/ui/Application.h"
#include "base/Cp936.h"
#include "results/ResultRows.h"
#include "results/ui/ResultModel.h"

namespace {

using bench::Median;
using bench::Min;

struct Options {
  int folders = 1000;
  int filesPerFolder = 100;
  int runs = 3;
  long million = 1000000;
  bool relative = false;
};

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--folders") o.folders = std::max(1, std::stoi(v));
    if (k == "--files-per-folder") o.filesPerFolder = std::max(1, std::stoi(v));
    if (k == "--runs") o.runs = std::max(1, std::stoi(v));
    if (k == "--million") o.million = std::max(1L, std::stol(v));
    if (k == "--relative") o.relative = v != "0";
  }
  return o;
}

const char* Verdict(bool met) {
  return met ? "met" : "MISSED";
}

// A fresh tree: folders d0..d<N-1>, each with empty files f0.txt ...
bool MakeTree(const std::string& root, const Options& o) {
  if (::mkdir(root.c_str(), 0755) != 0) return false;
  for (int d = 0; d < o.folders; ++d) {
    const std::string folder = root + "/d" + std::to_string(d) + "/";
    if (::mkdir(folder.c_str(), 0755) != 0) return false;
    for (int f = 0; f < o.filesPerFolder; ++f) {
      const int fd = ::open((folder + "f" + std::to_string(f) + ".txt").c_str(),
                            O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      ::close(fd);
    }
  }
  return true;
}

bool Idle(TForm1& form) {
  return form.sButton1->text() == QStringLiteral("搜索") && form.sButton1->isEnabled() && !form.worker();
}

// Lists the files below root with the window's own search: sub-folders on,
// folders not shown, no keyword, any size and date.
bool ListFiles(TForm1& form, const std::string& root) {
  form.SearchRootDisk = root + "/";
  form.SearchRoot = QString::fromStdString(form.SearchRootDisk).toStdU16String();
  form.sCheckBox1->setChecked(true);
  form.sCheckBox2->setChecked(false);
  form.sCheckBox3->setChecked(false);
  form.sEdit1->clear();
  form.sRadioButton1->click();
  form.sRadioButton6->click();
  if (!form.sSpeedButton3->isChecked()) form.sSpeedButton3->click();
  QTest::mouseClick(form.sButton1, Qt::LeftButton);
  return bench::WaitUntil([&] { return Idle(form); }, 600000);
}

double ClickReady(TForm1& form) {
  QElapsedTimer t;
  t.start();
  QTest::mouseClick(form.sButton4, Qt::LeftButton);
  return bench::Seconds(t);
}

struct ApplyFigures {
  double seconds = 0;     // from the click until the last status was in the list
  double atQuestion = 0;  // of it until the confirmation was answered
  double stallMs = 0;     // the event loop's longest stall meanwhile
  long ok = 0, error = 0;
};

ApplyFigures ClickApply(TForm1& form) {
  ApplyFigures f;
  bench::MessageBoxAnswer yes(QMessageBox::Yes);
  bench::StallMeter stalls;
  QElapsedTimer t;
  t.start();
  stalls.Start();
  QTest::mouseClick(form.sButton3, Qt::LeftButton);
  if (!bench::WaitUntil([&] { return !form.batch(); }, 600000))
    std::fprintf(stderr, "the batch did not end\n");
  f.seconds = bench::Seconds(t);
  f.stallMs = stalls.Stop();
  if (!yes.answered || yes.text != QStringLiteral("确认修改?"))
    std::fprintf(stderr, "the confirmation was not seen\n");
  else
    f.atQuestion = f.seconds - bench::Seconds(yes.clicked);
  const results::RowStore& rows = form.sListView1Rows->rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    f.ok += rows.GetStatus(i) == results::Status::Ok;
    f.error += rows.GetStatus(i) == results::Status::Error;
  }
  return f;
}

struct UndoFigures {
  double seconds = 0;     // from the menu item until the last status was in the list
  double atQuestion = 0;  // of it until the question was answered
  double stallMs = 0;     // the event loop's longest stall meanwhile
  long undone = 0, error = 0;
};

UndoFigures ClickUndo(TForm1& form) {
  UndoFigures f;
  bench::MessageBoxAnswer yes(QMessageBox::Yes);
  bench::StallMeter stalls;
  QElapsedTimer t;
  t.start();
  stalls.Start();
  form.N6->trigger();
  if (!bench::WaitUntil([&] { return !form.batch(); }, 600000))
    std::fprintf(stderr, "the undo did not end\n");
  f.seconds = bench::Seconds(t);
  f.stallMs = stalls.Stop();
  if (!yes.answered || yes.text != QStringLiteral("确认撤销修改?"))
    std::fprintf(stderr, "the question before the undo was not seen\n");
  else
    f.atQuestion = f.seconds - bench::Seconds(yes.clicked);
  const results::RowStore& rows = form.sListView1Rows->rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    f.undone += rows.GetStatus(i) == results::Status::Undone;
    f.error += rows.GetStatus(i) == results::Status::Error;
  }
  return f;
}

// The moves the window planned, as paths in the plain tree.
struct Moves {
  std::vector<std::string> from, to;
};

Moves PlannedMoves(TForm1& form, const std::string& windowRoot, const std::string& plainRoot) {
  Moves m;
  const results::RowStore& rows = form.sListView1Rows->rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string folder = rows.Folder(i).disk;
    const std::string plainFolder = plainRoot + folder.substr(windowRoot.size());
    const auto oldName = rows.DiskName(i);
    const auto newName = cp936::ToDisk(rows.NewName(i));
    if (!oldName || !newName) continue;
    m.from.push_back(plainFolder + *oldName);
    m.to.push_back(plainFolder + *newName);
  }
  return m;
}

struct PlainFigures {
  double seconds = 0;
  long ok = 0;
};

PlainFigures PlainLoop(const Moves& m) {
  PlainFigures f;
  QElapsedTimer t;
  t.start();
  for (std::size_t i = 0; i < m.from.size(); ++i)
    f.ok += ::renameat2(AT_FDCWD, m.from[i].c_str(), AT_FDCWD, m.to[i].c_str(), RENAME_NOREPLACE) == 0;
  f.seconds = bench::Seconds(t);
  return f;
}

// The same moves relative to a handle of each folder, opened when the folder
// changes (the moves of a folder follow one another).
PlainFigures RelativeLoop(const Moves& m) {
  PlainFigures f;
  QElapsedTimer t;
  t.start();
  std::string open;
  int dirFd = -1;
  for (std::size_t i = 0; i < m.from.size(); ++i) {
    const std::size_t slash = m.from[i].rfind('/');
    if (m.from[i].compare(0, slash, open) != 0 || open.size() != slash) {
      if (dirFd >= 0) ::close(dirFd);
      open = m.from[i].substr(0, slash);
      dirFd = ::open(open.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    const char* from = m.from[i].c_str() + slash + 1;
    const char* to = m.to[i].c_str() + m.to[i].rfind('/') + 1;
    f.ok += ::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0;
  }
  if (dirFd >= 0) ::close(dirFd);
  f.seconds = bench::Seconds(t);
  return f;
}

// The same moves back, newest first.
PlainFigures PlainLoopBack(const Moves& m) {
  PlainFigures f;
  QElapsedTimer t;
  t.start();
  for (std::size_t i = m.from.size(); i-- > 0;)
    f.ok += ::renameat2(AT_FDCWD, m.to[i].c_str(), AT_FDCWD, m.from[i].c_str(), RENAME_NOREPLACE) == 0;
  f.seconds = bench::Seconds(t);
  return f;
}

// Rows of names of about 20 bytes in folders of 50, straight into the list.
void FillDirectly(TForm1& form, long n) {
  results::FolderRef folder;
  results::RowBatch batch;
  char name[64];
  for (long first = 0; first < n; first += 4096) {
    batch.clear();
    for (long i = first; i < std::min(n, first + 4096); ++i) {
      if (i % 50 == 0 || !folder) {
        char dir[64];
        std::snprintf(dir, sizeof dir, "/srv/data/archive/f%07ld/", i / 50);
        folder = results::MakeFolder(dir, dir);
      }
      const int len = std::snprintf(name, sizeof name, "file_%010ld.txt", i);
      const std::string_view s(name, static_cast<std::size_t>(len));
      batch.Add(folder, s, s, true, false);
    }
    form.sListView1Rows->AppendRows(batch);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const Options o = Parse(argc, argv);
  const long files = static_cast<long>(o.folders) * o.filesPerFolder;

  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/rename_benchXXXXXX";
  if (!::mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }

  app::Application app(argc, argv);
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) std::fprintf(stderr, "window not exposed\n");
  QCoreApplication::processEvents();

  std::vector<double> apply, applyAfterAnswer, atQuestion, plain, relative, ready, stalls;
  long applyOk = 0, applyError = 0, plainOk = 0, relativeOk = 0, listed = 0;
  std::vector<double> undo, undoAfterAnswer, undoStalls, plainBack;
  long undoDone = 0, undoError = 0, plainBackOk = 0;
  for (int r = 0; r < o.runs; ++r) {
    const std::string windowRoot = base + "/window" + std::to_string(r);
    const std::string plainRoot = base + "/plain" + std::to_string(r);
    const std::string relativeRoot = base + "/relative" + std::to_string(r);
    if (!MakeTree(windowRoot, o) || !MakeTree(plainRoot, o) || (o.relative && !MakeTree(relativeRoot, o))) {
      std::perror("making the trees");
      bench::RunProgram({"rm", "-rf", "--", base});
      return 1;
    }
    if (!ListFiles(form, windowRoot)) std::fprintf(stderr, "the search did not end\n");
    listed = form.sListView1Rows->rowCount();
    ::sync();
    ready.push_back(ClickReady(form));
    const Moves moves = PlannedMoves(form, windowRoot + "/", plainRoot + "/");
    const Moves relativeMoves =
        o.relative ? PlannedMoves(form, windowRoot + "/", relativeRoot + "/") : Moves{};

    auto window = [&] {
      ::sync();
      const ApplyFigures f = ClickApply(form);
      apply.push_back(f.seconds);
      atQuestion.push_back(f.atQuestion);
      applyAfterAnswer.push_back(f.seconds - f.atQuestion);
      stalls.push_back(f.stallMs);
      applyOk = f.ok;
      applyError = f.error;
    };
    auto loop = [&] {
      ::sync();
      const PlainFigures f = PlainLoop(moves);
      plain.push_back(f.seconds);
      plainOk = f.ok;
    };
    auto windowUndo = [&] {
      ::sync();
      const UndoFigures f = ClickUndo(form);
      undo.push_back(f.seconds);
      undoAfterAnswer.push_back(f.seconds - f.atQuestion);
      undoStalls.push_back(f.stallMs);
      undoDone = f.undone;
      undoError = f.error;
    };
    auto loopBack = [&] {
      ::sync();
      const PlainFigures f = PlainLoopBack(moves);
      plainBack.push_back(f.seconds);
      plainBackOk = f.ok;
    };
    if (r % 2 == 0) {
      window();
      loop();
      windowUndo();
      loopBack();
    } else {
      loop();
      window();
      loopBack();
      windowUndo();
    }
    if (o.relative) {
      ::sync();
      const PlainFigures f = RelativeLoop(relativeMoves);
      relative.push_back(f.seconds);
      relativeOk = f.ok;
    }
    form.sListView1Rows->Clear();
    bench::RunProgram({"rm", "-rf", "--", windowRoot, plainRoot});
    if (o.relative) bench::RunProgram({"rm", "-rf", "--", relativeRoot});
  }

  // "Ready" over a million rows.
  form.sListView1Rows->Clear();
  FillDirectly(form, o.million);
  QCoreApplication::processEvents();
  std::vector<double> readyMillion;
  for (int r = 0; r < o.runs; ++r) readyMillion.push_back(ClickReady(form));
  const long millionRows = form.sListView1Rows->rowCount();
  form.sListView1Rows->Clear();
  bench::RunProgram({"rm", "-rf", "--", base});

  std::printf(
      "rename_bench: the window offscreen, %d runs, %ld files in %d folders, %ld listed by the search\n",
      o.runs, files, o.folders, listed);
  std::printf("  %-50s min %7.1f ms  median %7.1f ms  (%ld OK, %ld ERROR in the last run)\n",
              "\"执行\", click to the last status", Min(apply) * 1e3, Median(apply) * 1e3, applyOk,
              applyError);
  std::printf("  %-50s min %7.1f ms  median %7.1f ms\n", "  of it until the confirmation was answered",
              Min(atQuestion) * 1e3, Median(atQuestion) * 1e3);
  std::printf("  %-50s min %7.1f ms  median %7.1f ms\n", "  after the answer", Min(applyAfterAnswer) * 1e3,
              Median(applyAfterAnswer) * 1e3);
  std::printf("  %-50s min %7.1f ms  median %7.1f ms  (%ld moved in the last run)\n",
              "plain renameat2(RENAME_NOREPLACE) loop", Min(plain) * 1e3, Median(plain) * 1e3, plainOk);
  const double ratio = Min(apply) / Min(plain);
  std::printf("  %-50s %.2f x (medians %.2f x)   target <= 1.15 x: %s\n", "window / plain loop", ratio,
              Median(apply) / Median(plain), Verdict(ratio <= 1.15));
  std::printf("  %-50s %.2f x (medians %.2f x)\n", "window after the answer / plain loop",
              Min(applyAfterAnswer) / Min(plain), Median(applyAfterAnswer) / Median(plain));
  if (o.relative) {
    std::printf("  %-50s min %7.1f ms  median %7.1f ms  (%ld moved in the last run)\n",
                "the loop relative to each folder's handle", Min(relative) * 1e3, Median(relative) * 1e3,
                relativeOk);
    std::printf("  %-50s %.2f x (medians %.2f x)\n", "window / loop relative to the folders",
                Min(apply) / Min(relative), Median(apply) / Median(relative));
  }
  std::printf("  %-50s min %7.1f ms  median %7.1f ms   target <= 50 ms: %s\n",
              "longest event-loop stall during \"执行\"", Min(stalls), Median(stalls),
              Verdict(Min(stalls) <= 50));
  std::printf("  %-50s min %7.1f ms  median %7.1f ms  (%ld 已撤销, %ld ERROR in the last run)\n",
              "\"撤销修改\", menu item to the last status", Min(undo) * 1e3, Median(undo) * 1e3, undoDone,
              undoError);
  std::printf("  %-50s min %7.1f ms  median %7.1f ms  (%ld moved back in the last run)\n",
              "plain loop of the same moves back", Min(plainBack) * 1e3, Median(plainBack) * 1e3,
              plainBackOk);
  const double undoRatio = Min(undo) / Min(plainBack);
  std::printf("  %-50s %.2f x (medians %.2f x)   target <= 1.3 x: %s\n", "undo / plain loop back", undoRatio,
              Median(undo) / Median(plainBack), Verdict(undoRatio <= 1.3));
  std::printf("  %-50s %.2f x (medians %.2f x)\n", "undo after the answer / plain loop back",
              Min(undoAfterAnswer) / Min(plainBack), Median(undoAfterAnswer) / Median(plainBack));
  std::printf("  %-50s min %7.1f ms  median %7.1f ms   target <= 50 ms: %s\n",
              "longest event-loop stall during the undo", Min(undoStalls), Median(undoStalls),
              Verdict(Min(undoStalls) <= 50));
  std::printf("  %-50s min %7.1f ms  median %7.1f ms\n", "\"Ready\" alone over the listed files",
              Min(ready) * 1e3, Median(ready) * 1e3);
  std::printf(
      "  \"Ready\" over %ld rows put in the list directly:  min %7.1f ms  median %7.1f ms   "
      "target well under 1 s (taken as < 0.5 s): %s\n",
      millionRows, Min(readyMillion) * 1e3, Median(readyMillion) * 1e3, Verdict(Median(readyMillion) < 0.5));
  return 0;
}
