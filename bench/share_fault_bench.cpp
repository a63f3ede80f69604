// The window's search on a share that stops answering or goes away: a
// generated tree mounted through tools/slowfs (every request answered after
// --delay-us, 500 unless given), searched by the real window (offscreen),
// with the longest stall of its event loop in each case and its rows
// compared with those of the same search over the local tree.
//
//   share_fault_bench [--entries N] [--delay-us D] [--hang-ms H] [--tree CACHE_DIR] [--seed S]
//
// Cases, each on a fresh mount of the tree of N entries (20,000 unless
// given):
//   hang         every entry listed; once rows come, the share stops
//                answering for H ms (5,000 unless given), then answers
//                again: the time until the status bar says "（无响应）", and
//                the rows once the search has ended (they must equal the
//                local ones, in order);
//   vanish       the same search; once rows come, the share goes away:
//                the rows listed (each must be a row of the local search,
//                in its order) and the status bar's count;
//   vanish-small size class 2 ("小 (小于100KB)"): the same; a listed row
//                that the local search does not list is a file whose size
//                was not read;
//   gone         the share gone before "搜索": the time until the notice.
// Needs /dev/fuse and the helper (Debian packages fuse3, libfuse3-dev);
// skips with a message where the mount cannot be had.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>
#include <QtTest>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ui/ResultModel.h"

namespace {

// A mount of source through the slow file system, switched through its
// control socket.
class Mount {
 public:
  bool Start(const std::string& source, long delayUs) {
#ifdef FS_SLOWFS
    const char* tmp = std::getenv("TMPDIR");
    base_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fs-sharefault-XXXXXX";
    if (!::mkdtemp(base_.data())) return false;
    point_ = base_ + "/mnt";
    ::mkdir(point_.c_str(), 0755);
    int control[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return false;
    helper_ = ::fork();
    if (helper_ == 0) {
      ::dup2(control[1], 3);
      const std::string delay = std::to_string(delayUs);
      ::execl(FS_SLOWFS, FS_SLOWFS, "--delay-us", delay.c_str(), "--die-with-parent", "--control-fd", "3",
              source.c_str(), point_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(control[1]);
    control_ = control[0];
    for (int i = 0; i < 2000; ++i) {
      struct statfs st;
      if (::statfs(point_.c_str(), &st) == 0 && static_cast<long>(st.f_type) == 0x65735546) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#else
    (void)source;
    (void)delayUs;
#endif
    return false;
  }
  bool Send(const char* line) {
    const std::string l = std::string(line) + "\n";
    if (::send(control_, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return false;
    char ack[3];
    std::size_t got = 0;
    while (got < 3) {
      pollfd p{control_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return false;
      const ssize_t n = ::read(control_, ack + got, 3 - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  void Stop() {
    if (helper_ <= 0) return;
    Send("answer");
    ::close(control_);
    if (bench::RunProgram({"fusermount3", "-u", point_}) != 0)
      bench::RunProgram({"fusermount3", "-u", "-z", point_});
    ::kill(helper_, SIGTERM);
    ::waitpid(helper_, nullptr, 0);
    helper_ = -1;
    ::rmdir(point_.c_str());
    ::rmdir(base_.c_str());
  }
  ~Mount() {
    Stop();
  }
  const std::string& root() const {
    return point_;
  }

 private:
  std::string base_, point_;
  pid_t helper_ = -1;
  int control_ = -1;
};

bool Idle(TForm1& form) {
  return form.sButton1->text() == QStringLiteral("搜索") && form.sButton1->isEnabled() && !form.worker();
}

void SetUp(TForm1& form, const std::string& root, bool small) {
  form.SearchRootDisk = root + "/";
  form.SearchRoot = QString::fromStdString(form.SearchRootDisk).toStdU16String();
  form.sCheckBox1->setChecked(true);
  form.sCheckBox2->setChecked(true);
  form.sCheckBox3->setChecked(true);
  form.sEdit1->clear();
  (small ? form.sRadioButton2 : form.sRadioButton1)->click();
  if (!form.sSpeedButton3->isChecked()) form.sSpeedButton3->click();
}

// The rows as folder below root and name.
QStringList Rows(TForm1& form, const std::string& root) {
  const QString prefix = QString::fromStdString(root + "/");
  QStringList l;
  for (int r = 0; r < form.sListView1Rows->rowCount(); ++r) {
    QString folder = form.sListView1Rows->index(r, 1).data().toString();
    if (folder.startsWith(prefix)) folder.remove(0, prefix.size());
    l << folder + "|" + form.sListView1Rows->index(r, 0).data().toString();
  }
  return l;
}

QStringList SearchLocal(TForm1& form, const std::string& root, bool small) {
  SetUp(form, root, small);
  QTest::mouseClick(form.sButton1, Qt::LeftButton);
  bench::WaitUntil([&] { return Idle(form); }, 600000);
  return Rows(form, root);
}

// How the rows of a search on the share stand to the local ones: listed,
// listed that the local search does not list, and whether those it shares
// come in the local order.
struct Compared {
  long listed = 0, wrong = 0;
  bool inOrder = true;
};
Compared Compare(const QStringList& slow, const QStringList& local) {
  Compared c;
  c.listed = slow.size();
  qsizetype at = 0;
  for (const QString& row : slow) {
    const qsizetype found = local.indexOf(row, at);
    if (found < 0) {
      ++c.wrong;
      if (local.contains(row)) c.inOrder = false;
      continue;
    }
    at = found + 1;
  }
  return c;
}

QString Panel1(TForm1& form) {
  return form.sStatusBar1->panel(1)->text();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::SearchOptions o;
  o.entries = 20000;
  long delayUs = 500, hangMs = 5000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--delay-us") {
      delayUs = std::stol(v);
    } else if (k == "--hang-ms") {
      hangMs = std::stol(v);
    } else if (!bench::ParseSearchOption(o, k, v)) {
      std::fprintf(stderr,
                   "usage: share_fault_bench [--entries N] [--delay-us D] [--hang-ms H] [--tree DIR]\n");
      return 2;
    }
  }
  const std::string tree = bench::EnsureTree(o.treeCache, o.entries, o.seed, o.makeTree);
  if (tree.empty()) return 1;
  bench::TimedApplication app(argc, argv);
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) std::fprintf(stderr, "window not exposed\n");
  QCoreApplication::processEvents();
  const QString unanswered = QStringLiteral("（无响应）");

  const QStringList localAll = SearchLocal(form, tree, false);
  const QStringList localSmall = SearchLocal(form, tree, true);
  std::printf(
      "share_fault_bench: %ld entries, %ld us per request; local search: %lld rows, size class 2: %lld\n",
      o.entries, delayUs, static_cast<long long>(localAll.size()), static_cast<long long>(localSmall.size()));

  for (const char* kase : {"hang", "vanish", "vanish-small", "gone"}) {
    const std::string k = kase;
    const bool small = k == "vanish-small";
    Mount mount;
    // The folder that holds the tree is mounted, so that the search is not of
    // a whole drive (which would ask first).
    const std::string holder = tree.substr(0, tree.rfind('/'));
    const std::string name = tree.substr(tree.rfind('/'));
    if (!mount.Start(holder, delayUs)) {
      std::printf(
          "share_fault_bench: skipped, the slow file system could not mount (no /dev/fuse, or the "
          "helper was not built)\n");
      return 0;
    }
    SetUp(form, mount.root() + name, small);
    form.sListView1Rows->Clear();
    QCoreApplication::processEvents();
    bench::StallMeter stalls;
    stalls.Start();
    QElapsedTimer t;
    t.start();
    double toldMs = -1;
    if (k == "gone") {
      mount.Send("vanish");
      bench::MessageBoxAnswer answer(QMessageBox::Ok);
      QTest::mouseClick(form.sButton1, Qt::LeftButton);
      bench::WaitUntil([&] { return answer.answered; }, 60000);
      toldMs = answer.answered ? bench::Seconds(t) * 1e3 : -1;
      bench::WaitUntil([&] { return Idle(form); }, 60000);
      const double stall = stalls.Stop();
      std::printf("  %-13s notice \"%s\" after %.1f ms; %d rows; longest event-loop stall %.1f ms\n", kase,
                  answer.text.toStdString().c_str(), toldMs, form.sListView1Rows->rowCount(), stall);
      continue;
    }
    QTest::mouseClick(form.sButton1, Qt::LeftButton);
    bench::WaitUntil([&] { return form.sListView1Rows->rowCount() > 0 || Idle(form); }, 60000);
    if (Idle(form)) {
      std::printf("  %-13s the search ended before the share could fail\n", kase);
      continue;
    }
    QElapsedTimer failed;
    failed.start();
    if (k == "hang") {
      mount.Send("hang");
      bench::WaitUntil([&] { return Panel1(form).endsWith(unanswered); }, static_cast<int>(hangMs) + 5000);
      if (Panel1(form).endsWith(unanswered)) toldMs = bench::Seconds(failed) * 1e3;
      bench::WaitUntil([&] { return failed.elapsed() >= hangMs; }, static_cast<int>(hangMs) + 5000);
      mount.Send("answer");
    } else {
      mount.Send("vanish");
    }
    bench::WaitUntil([&] { return Idle(form); }, 600000);
    const double seconds = bench::Seconds(t);
    const double stall = stalls.Stop();
    const QStringList slow = Rows(form, mount.root() + name);
    const Compared c = Compare(slow, small ? localSmall : localAll);
    std::printf(
        "  %-13s ended after %.2f s; longest event-loop stall %.1f ms; %ld rows listed of %lld, "
        "%ld not listed locally, %s",
        kase, seconds, stall, c.listed, static_cast<long long>((small ? localSmall : localAll).size()),
        c.wrong, c.inOrder ? "in the local order" : "OUT OF ORDER");
    if (toldMs >= 0) std::printf("; \"（无响应）\" after %.0f ms", toldMs);
    if (k == "hang") std::printf("; same rows as locally: %s", slow == localAll ? "yes" : "NO");
    std::printf("; panel 1 at the end: \"%s\"\n", Panel1(form).toStdString().c_str());
  }
  return 0;
}
