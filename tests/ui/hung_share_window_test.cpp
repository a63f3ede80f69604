// The window over a share that stops answering or goes away (tools/slowfs,
// SlowMount's Hang and Vanish): closing during a hung search or batch ends
// the program in time (timed in a child process, which ends as the program
// does after its event loop), "停止" is idle at once and what the search
// leaves behind never reaches the list, "搜索" and the folder chooser do not
// wait on the share, a batch that gave "ERROR" says how many, and the undo
// keeps what the share failed for another "撤销修改". Skips with a message
// where the mount cannot be had. The figures are printed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <QtWidgets>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ui/ResultModel.h"
#include "search/SearchRun.h"
#include "support/GeneratedTree.h"
#include "support/SlowMount.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

using testing_support::AnswerMessageBox;
using testing_support::AnswerNextDialog;
using testing_support::SeenDialog;
using testing_support::SlowMount;
using testing_support::TempTree;
using testing_support::ThreadsNamed;
using testing_support::WaitUntil;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

long long Ticks(Clock::time_point t) {
  return static_cast<long long>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The longest time the event loop went without a turn while the meter ran.
class StallMeter {
 public:
  StallMeter() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double gap = MsSince(last_);
      if (gap > longest_) longest_ = gap;
      last_ = Clock::now();
    });
    last_ = Clock::now();
    timer_.start();
  }
  double longest() const { return longest_; }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double longest_ = 0;
};

// A line "key=value key=value ..." as a map.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  for (std::string item; in >> item;)
    if (const auto eq = item.find('='); eq != std::string::npos)
      out[item.substr(0, eq)] = item.substr(eq + 1);
  return out;
}

// The sizes: small enough for the suite by default; FS_HUNG_ENTRIES (a tree
// of that many entries from the tree generator) and FS_HUNG_ROWS give the
// figures at other sizes (the issue's: 20000 and 2000).
long SizeFromEnvironment(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atol(v) : fallback;
}
const long kRows = SizeFromEnvironment("FS_HUNG_ROWS", 600);
const long kEntries = SizeFromEnvironment("FS_HUNG_ENTRIES", 0);

const QString kNoKeyword = QStringLiteral("没有关键字的搜索结果毫无意义，是否继续?");

class HungShareWindowTest : public testing_support::WindowFixture {
 protected:
  void TearDown() override {
    // What is held is let go first: destroying the window waits for a batch
    // still in a request.
    if (mount_) mount_->Answer();
    WindowFixture::TearDown();
    WaitUntil([] { return search::ThreadSearch::LeftBehind() == 0 && ThreadsNamed("read-ahead") == 0; },
              60000);
    mount_.reset();
  }
  // Mounts source with the 0.5 ms a request; false (the test skips)
  // where that cannot be had.
  bool Mount(const std::string& source) {
    mount_ = std::make_unique<SlowMount>(source, 500);
    return mount_->mounted();
  }
  SlowMount& mount() { return *mount_; }
  std::string skipReason() const { return mount_->skipReason(); }

  // Many folders, so that a search over the share lasts: below "top", or
  // with FS_HUNG_ENTRIES a generated tree, mounted from its parent; the
  // folder to search, below the mount, is searchTop_.
  void ManyFolders(TempTree& t) {
    searchTop_ = "/top";
    if (kEntries > 0) {
      const std::string generated = testing_support::GeneratedTree(kEntries, 26);
      ASSERT_FALSE(generated.empty());
      searchSource_ = generated.substr(0, generated.rfind('/'));
      searchTop_ = generated.substr(generated.rfind('/'));
      return;
    }
    for (int d = 0; d < 40; ++d)
      for (int s = 0; s < 60; ++s) t.file("top/d" + std::to_string(d) + "/s" + std::to_string(s) + "/f.txt");
  }
  // The source to mount for a search tree (t's root unless generated).
  std::string SearchSource(const TempTree& t) const {
    return searchSource_.empty() ? t.root() : searchSource_;
  }
  std::string SearchTop() { return mount().root() + searchTop_; }
  // Files for a batch, each named by its content.
  static void Files(TempTree& t, int n) {
    for (int i = 0; i < n; ++i) t.fileNamedContent("files/file" + std::to_string(i));
  }

  int rowCount() const { return form->sListView1Rows->rowCount(); }
  QString panel1() const { return form->sStatusBar1->panel(1)->text(); }
  QStringList statuses() const { return column(3); }

  // Starts a search of folder (with sub-folders) and waits for its first rows.
  void StartSearch(TForm1& w, const std::string& folder) {
    testing_support::SetSearchFolder(w, folder);
    w.sCheckBox1->setChecked(true);
    QTest::mouseClick(w.sButton1, Qt::LeftButton);
    WaitUntil([&] { return w.sListView1Rows->rowCount() > 0; }, 60000);
  }
  // Searches folder to its end (sub-folders off).
  static void SearchAll(TForm1& w, const std::string& folder, const QString& keyword = {}) {
    testing_support::SetSearchFolder(w, folder);
    w.sCheckBox1->setChecked(false);
    w.sEdit1->setText(keyword);
    testing_support::RunSearch(w, 60000);
  }
  // "Ready" with the template "n*" counting from 0 (3 digits).
  static void Plan(TForm1& w) {
    w.sRadioButton11->click();
    w.sEdit8->setText(QStringLiteral("n*"));
    w.sEdit4->setText(QStringLiteral("0"));
    w.sEdit5->setText(QStringLiteral("999"));
    w.sComboBox2->setCurrentIndex(2);
    QTest::mouseClick(w.sButton4, Qt::LeftButton);
  }
  static bool BatchEnded(TForm1& w) {
    return WaitUntil([&] { return !w.batch(); }, 60000);
  }
  static void Apply(TForm1& w) {
    AnswerMessageBox([&] { QTest::mouseClick(w.sButton3, Qt::LeftButton); }, QMessageBox::Yes);
  }
  static void Delete(TForm1& w) {
    AnswerMessageBox([&] { w.N3->trigger(); }, QMessageBox::Yes);
  }
  static void Undo(TForm1& w) {
    AnswerMessageBox([&] { w.N6->trigger(); }, QMessageBox::Yes);
  }

  // Runs body in a child process with a window of its own, as the program:
  // body closes that window while work waits on the hung share and gives
  // what it saw as "key=value" fields with "closed=" the moment the close
  // began; the child then ends as the program does after its event loop
  // (without destroying the window when threads are left behind). Adds
  // "exited=" (ms from the close to the child's end of its process),
  // "reaped=" (ms from the close to the process being gone, which waits for
  // requests the share has taken: the kernel lets those end only with an
  // answer) and the child's fields.
  std::map<std::string, std::string> CloseInChild(const std::function<std::string(TForm1&)>& body,
                                                  SlowMount& other) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      auto w = testing_support::OpenWindow();
      std::string line = body(*w);
      const bool leaves = w->LeavesThreadsBehind();
      line += " leaves=" + std::to_string(leaves) + " exit=" + std::to_string(Ticks(Clock::now())) + "\n";
      if (::write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
      if (leaves) std::_Exit(0);
      w.reset();
      std::_Exit(0);
    }
    ::close(fds[1]);
    std::string line;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 120000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    std::map<std::string, std::string> f = Fields(line);
    if (!f.count("closed") || !f.count("exit")) {
      mount().Answer();
      other.Answer();
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      f["problem"] = "the child gave no report: " + line;
      return f;
    }
    const Clock::time_point closed{Clock::duration(std::stoll(f["closed"]))};
    const Clock::time_point exited{Clock::duration(std::stoll(f["exit"]))};
    f["exited"] = std::to_string(std::chrono::duration<double, std::milli>(exited - closed).count());
    auto reaped = [&](int ms) {
      const auto until = Clock::now() + std::chrono::milliseconds(ms);
      do {
        if (::waitpid(child, nullptr, WNOHANG) == child) return true;
        ::usleep(2000);
      } while (Clock::now() < until);
      return false;
    };
    bool gone = reaped(1000);
    if (!gone) {
      // Requests the share has taken end only with its answer: it goes away.
      mount().Vanish();
      other.Vanish();
      gone = reaped(30000);
      if (!gone) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
      }
    }
    f["reaped"] = gone ? std::to_string(MsSince(closed)) : "never";
    mount().Answer();
    other.Answer();
    return f;
  }

 private:
  std::unique_ptr<SlowMount> mount_;
  std::string searchSource_, searchTop_;
};

// What the child says of the moment it closed its window.
// The step under way while a batch runs (panel 1 reads "执行 K/N  folder").
long StepUnderWay(const TForm1& w) {
  const QStringList progress = w.sStatusBar1->panel(1)->text().split(QLatin1Char(' '));
  return progress.size() > 1 ? progress[1].section(QLatin1Char('/'), 0, 0).toLong() : 0;
}

// With the step under way and the rows whose status says their step was
// done (okText).
std::string CloseNow(TForm1& w, bool during, const QString& okText = {}) {
  const long step = StepUnderWay(w);
  int ok = 0;
  for (int r = 0; r < w.sListView1Rows->rowCount(); ++r)
    ok += w.sListView1Rows->index(r, 3).data().toString() == okText;
  const Clock::time_point t = Clock::now();
  w.close();
  const double closeMs = MsSince(t);
  return "closed=" + std::to_string(Ticks(t)) + " closeMs=" + std::to_string(closeMs) +
         " hidden=" + std::to_string(!w.isVisible()) + " during=" + std::to_string(during) +
         " step=" + std::to_string(step) + " ok=" + std::to_string(ok);
}

TEST_F(HungShareWindowTest, ClosingDuringAHungSearchOrBatchEndsTheProgramInTime) {
  TempTree tree, batch;
  ManyFolders(tree);
  Files(batch, kRows);
  if (!Mount(SearchSource(tree))) GTEST_SKIP() << skipReason();
  const std::string top = SearchTop();
  // The batch's files on a mount of their own.
  SlowMount batchMount(batch.root(), 500);
  ASSERT_TRUE(batchMount.mounted()) << batchMount.skipReason();
  const std::string files = batchMount.root() + "/files";
  struct Case {
    const char* name;
    std::function<std::string(TForm1&)> body;
    // The files the batch has dealt with, as they are on disk now.
    std::function<long()> dealtWith;
  };
  auto named = [&](const char* prefix) {
    long n = 0;
    for (const std::string& name : batch.entries("files")) n += name.rfind(prefix, 0) == 0;
    return n;
  };
  // Each hangs the share once its work is under way, lets the workers run
  // into it, and closes the window.
  // A batch is let run through a quarter of its rows first.
  auto hangThenClose = [&](TForm1& w, const std::function<bool()>& during, const QString& okText = {}) {
    // (the progress, unlike the end of the batch before, names the folder)
    auto running = [&] { return w.sStatusBar1->panel(1)->text().contains(QStringLiteral("  ")); };
    if (w.batch()) WaitUntil([&] { return (running() && StepUnderWay(w) > kRows / 4) || !w.batch(); }, 60000);
    mount().Hang();
    batchMount.Hang();
    QTest::qWait(300);
    return CloseNow(w, during(), okText);
  };
  const QString ok = QStringLiteral("OK"), undone = QStringLiteral("已撤销");
  const Case cases[] = {
      {"search",
       [&](TForm1& w) {
         StartSearch(w, top);
         return hangThenClose(w, [&] { return w.worker() != nullptr; });
       },
       nullptr},
      {"执行",
       [&](TForm1& w) {
         SearchAll(w, files);
         Plan(w);
         Apply(w);
         return hangThenClose(
             w, [&] { return w.batch() != nullptr; }, ok);
       },
       [&] { return named("n"); }},
      {"从硬盘上删除",
       [&](TForm1& w) {
         SearchAll(w, files);
         Delete(w);
         return hangThenClose(w, [&] { return w.batch() != nullptr; });
       },
       [&] { return kRows - static_cast<long>(batch.entries("files").size()); }},
      {"撤销修改",
       [&](TForm1& w) {
         SearchAll(w, files);
         Plan(w);
         Apply(w);
         BatchEnded(w);
         Undo(w);
         return hangThenClose(
             w, [&] { return w.batch() != nullptr; }, undone);
       },
       [&] { return named("file"); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::map<std::string, std::string> f = CloseInChild(k.body, batchMount);
    ASSERT_FALSE(f.count("problem")) << f["problem"];
    std::printf(
        "close during a hung %s: window gone after %s ms, the program's end after %s ms, the process gone "
        "after %s ms (once the share went away)\n",
        k.name, f["closeMs"].c_str(), f["exited"].c_str(), f["reaped"].c_str());
    EXPECT_EQ(f["during"], "1") << "the work had ended before the share hung";
    EXPECT_EQ(f["hidden"], "1");
    EXPECT_LE(std::stod(f["closeMs"]), 500.0) << "the window goes within 0.5 s";
    EXPECT_LE(std::stod(f["exited"]), 1000.0) << "the program ends its process within 1 s";
    EXPECT_EQ(f["leaves"], "1") << "threads were left in the share's requests";
    EXPECT_NE(f["reaped"], "never");
    if (k.dealtWith) {
      // The rows and the files agree: the steps done gave their statuses
      // (all "OK" or "已撤销" here), and the one under way was carried out
      // by the share or not, either way.
      const long step = std::stol(f["step"]), dealt = k.dealtWith();
      std::printf("  step under way %ld of %ld, rows with their status %s, files dealt with %ld\n", step,
                  kRows, k.name == std::string("从硬盘上删除") ? "-" : f["ok"].c_str(), dealt);
      EXPECT_GE(step, 1);
      EXPECT_TRUE(dealt == step - 1 || dealt == step) << dealt << " files for " << step - 1 << " steps done";
      if (k.name != std::string("从硬盘上删除")) {
        EXPECT_EQ(std::stol(f["ok"]), step - 1);
      }
    }
    // Nothing half done: each file that is left is one of the originals,
    // under exactly one name.
    std::set<std::string> seen;
    for (const std::string& name : batch.entries("files")) {
      const std::string content = batch.read("files/" + name);
      EXPECT_TRUE(content.rfind("file", 0) == 0 && seen.insert(content).second) << name;
    }
    // The next case starts from the files as they are now.
    for (const std::string& name : batch.entries("files")) batch.remove("files/" + name);
    Files(batch, kRows);
  }
}

TEST_F(HungShareWindowTest, StopOnAHungSearchIsIdleAtOnceAndWhatIsLeftBehindNeverComesIn) {
  TempTree tree, local;
  ManyFolders(tree);
  for (const char* f : {"a.txt", "b.txt", "sub/c.txt"}) local.file(f);
  if (!Mount(SearchSource(tree))) GTEST_SKIP() << skipReason();
  StallMeter stalls;
  StartSearch(*form, SearchTop());
  ASSERT_EQ(form->sButton1->text(), QStringLiteral("停止"));
  ASSERT_TRUE(mount().Hang());
  QTest::qWait(300);  // the walk and its readers now wait in the share
  const int rows = rowCount();

  const Clock::time_point stop = Clock::now();
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([this] { return idle(); }, 5000));
  const double idleMs = MsSince(stop);
  const double stallUntilIdle = stalls.longest();
  std::printf("\"停止\" on a hung search: idle after %.1f ms, %d threads left in the share's requests\n",
              idleMs, ThreadsNamed("read-ahead") + 1);
  EXPECT_LE(idleMs, 100.0) << "idle within 100 ms";
  EXPECT_EQ(form->worker(), nullptr);
  EXPECT_EQ(rowCount(), rows) << "the rows are kept";
  EXPECT_EQ(search::ThreadSearch::LeftBehind(), 1);

  // A new search, on another folder, starts at once and lists that folder.
  local.file("d.txt");
  testing_support::SetSearchFolder(*form, local.path());
  ASSERT_TRUE(form->sSpeedButton3->isChecked());
  search();
  const QStringList names = column(0);
  EXPECT_EQ(names, (QStringList{"a.txt", "b.txt", "d.txt", "c.txt"}));

  // Once the share answers, the threads left behind end by themselves, and
  // nothing they found reaches the list.
  ASSERT_TRUE(mount().Answer());
  EXPECT_TRUE(WaitUntil(
      [] { return search::ThreadSearch::LeftBehind() == 0 && ThreadsNamed("read-ahead") == 0; }, 60000));
  QTest::qWait(100);
  EXPECT_EQ(column(0), names);
  EXPECT_TRUE(idle());
  std::printf(
      "\"停止\" on a hung search: longest stall of the window %.1f ms until idle, %.1f ms in all (the "
      "chooser's "
      "look at the hung folder it yielded last included)\n",
      stallUntilIdle, stalls.longest());
}

TEST_F(HungShareWindowTest, SearchAndTheChooserDoNotWaitOnAHungShare) {
  TempTree tree, local;
  ManyFolders(tree);
  local.file("x.txt");
  if (!Mount(SearchSource(tree))) GTEST_SKIP() << skipReason();
  form->sCheckBox1->setChecked(true);
  form->sEdit1->clear();

  // The share's own root is a whole drive: the question comes without a
  // request to the share.
  root(mount().root());
  ASSERT_TRUE(mount().Hang());
  Clock::time_point t = Clock::now();
  double askedAfter = -1;
  const SeenDialog asked =
      AnswerNextDialog([this] { QTest::mouseClick(form->sButton1, Qt::LeftButton); },
                       [&](QWidget* box) {
                         askedAfter = MsSince(t);
                         static_cast<QMessageBox*>(box)->button(QMessageBox::No)->click();
                       });
  EXPECT_TRUE(asked.seen);
  EXPECT_EQ(asked.text, kNoKeyword);
  EXPECT_LE(askedAfter, 500.0);
  EXPECT_TRUE(idle());

  // A folder below it: the whole-drive question goes unanswered in time and
  // is not asked; the search starts and can be stopped.
  ASSERT_TRUE(mount().Answer());
  root(SearchTop());
  ASSERT_TRUE(mount().Hang());
  StallMeter stalls;
  t = Clock::now();
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  const double startMs = MsSince(t);
  EXPECT_EQ(form->sButton1->text(), QStringLiteral("停止"));
  EXPECT_LE(startMs, 500.0);
  QTest::qWait(100);
  QTest::mouseClick(form->sButton1, Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([this] { return idle(); }, 1000));

  // The chooser, last shown that folder, opens elsewhere and closes at once.
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  const QString fallback = QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
  const QString before = form->sEdit2->text();
  t = Clock::now();
  double openedAfter = -1;
  QString openedOn;
  const SeenDialog chooser =
      AnswerNextDialog([this] { QTest::mouseClick(form->sSpeedButton1, Qt::LeftButton); },
                       [&](QWidget* w) {
                         openedAfter = MsSince(t);
                         auto* fd = qobject_cast<QFileDialog*>(w);
                         openedOn = fd->directory().absolutePath();
                         fd->reject();
                       });
  const double closedAfter = MsSince(t);
  EXPECT_TRUE(chooser.seen);
  EXPECT_LE(openedAfter, 500.0);
  EXPECT_LE(closedAfter, 1000.0);
  EXPECT_EQ(QDir(openedOn).canonicalPath(), QDir(fallback).canonicalPath());
  EXPECT_EQ(form->sEdit2->text(), before);
  // A local folder can still be chosen and searched.
  form->sCheckBox1->setChecked(false);
  root(local.path());
  search();
  EXPECT_EQ(column(0), QStringList{"x.txt"});
  std::printf(
      "on a hung share: whole-drive question after %.1f ms, search started in %.1f ms, chooser open after "
      "%.1f ms "
      "and closed after %.1f ms, longest stall of the window %.1f ms\n",
      askedAfter, startMs, openedAfter, closedAfter, stalls.longest());
}

// "执行", "删除" and "撤销" with rows "ERROR" say how many went each way.
TEST_F(HungShareWindowTest, ABatchWithErrorsSaysHowMany) {
  struct Case {
    const char* name;
    std::function<void(HungShareWindowTest&, TempTree&)> run;
    QString panel;
  };
  const Case cases[] = {
      {"执行, all OK",
       [](HungShareWindowTest& t, TempTree& tree) {
         SearchAll(*t.form, tree.path());
         Plan(*t.form);
         Apply(*t.form);
       },
       QStringLiteral("执行 3/3")},
      {"执行, a new name taken",
       [](HungShareWindowTest& t, TempTree& tree) {
         SearchAll(*t.form, tree.path());
         Plan(*t.form);
         tree.file("n001", "intruder");
         Apply(*t.form);
       },
       QStringLiteral("执行 3/3：OK 2，ERROR 1")},
      {"删除, a folder among the files",
       [](HungShareWindowTest& t, TempTree& tree) {
         tree.dir("sub");
         t.form->sCheckBox2->setChecked(true);
         SearchAll(*t.form, tree.path());
         Delete(*t.form);
       },
       QStringLiteral("删除 4/4：OK 3，ERROR 1")},
      {"撤销, an old name taken",
       [](HungShareWindowTest& t, TempTree& tree) {
         SearchAll(*t.form, tree.path());
         Plan(*t.form);
         Apply(*t.form);
         BatchEnded(*t.form);
         tree.file("b", "meddler");
         Undo(*t.form);
       },
       QStringLiteral("撤销 3/3：OK 2，ERROR 1")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    TempTree tree;
    for (const char* f : {"a", "b", "c"}) tree.fileNamedContent(f);
    k.run(*this, tree);
    ASSERT_TRUE(BatchEnded(*form));
    EXPECT_EQ(panel1(), k.panel);
    // Refused moves back are not kept for another try.
    EXPECT_FALSE(form->N6->isEnabled() && k.panel.startsWith(QStringLiteral("撤销")));
    WindowFixture::TearDown();
  }
}

// The undo keeps the moves back that the share failed, for another
// "撤销修改"; not those it refused because the entry had changed.
TEST_F(HungShareWindowTest, TheUndoKeepsWhatTheShareFailedForAnotherTry) {
  TempTree tree;
  Files(tree, 5);
  if (!Mount(tree.root())) GTEST_SKIP() << skipReason();
  SearchAll(*form, mount().root() + "/files");
  ASSERT_EQ(rowCount(), 5);
  Plan(*form);
  Apply(*form);
  ASSERT_TRUE(BatchEnded(*form));
  ASSERT_EQ(statuses(), QStringList(5, QStringLiteral("OK")));
  // Another program replaces the first moved file by one of its own.
  // (made while the moved one still exists, so that it cannot take its
  // inode number)
  tree.file("files/intruder", "replaced");
  tree.remove("files/n000");
  ASSERT_EQ(std::rename(tree.path("files/intruder").c_str(), tree.path("files/n000").c_str()), 0);

  ASSERT_TRUE(mount().Vanish());
  Undo(*form);
  ASSERT_TRUE(BatchEnded(*form));
  EXPECT_EQ(statuses(), QStringList(5, QStringLiteral("ERROR")));
  EXPECT_EQ(panel1(), QStringLiteral("撤销 5/5：OK 0，ERROR 5"));
  form->PopupMenu1Popup(form->PopupMenu1);
  EXPECT_TRUE(form->N6->isEnabled()) << "what the share failed can be tried again";

  ASSERT_TRUE(mount().Answer());
  Undo(*form);
  ASSERT_TRUE(BatchEnded(*form));
  const QString undone = QStringLiteral("已撤销");
  EXPECT_EQ(statuses(), (QStringList{"ERROR", undone, undone, undone, undone}));
  EXPECT_EQ(panel1(), QStringLiteral("撤销 5/5：OK 4，ERROR 1"));
  for (int i = 1; i < 5; ++i)
    EXPECT_EQ(tree.read("files/file" + std::to_string(i)), "file" + std::to_string(i));
  EXPECT_EQ(tree.read("files/n000"), "replaced");
  EXPECT_FALSE(tree.exists("files/file0"));
  form->PopupMenu1Popup(form->PopupMenu1);
  EXPECT_FALSE(form->N6->isEnabled()) << "a refused move back is not kept";
}

}  // namespace
