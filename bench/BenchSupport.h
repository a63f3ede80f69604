// What the window benchmarks share: clocks, the memory figures of the
// process, a meter of event-loop stalls, waiting while the event loop runs,
// answering a message box from outside, and the generated trees they search.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/ui/Application.h"

namespace bench {

inline double Seconds(const QElapsedTimer& t) {
  return static_cast<double>(t.nsecsElapsed()) * 1e-9;
}

inline double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A field of /proc/self/status in kB (VmRSS, VmHWM), -1 when missing.
inline long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
      return std::stol(line.substr(n + 1));
  return -1;
}

// Makes the peak resident size (VmHWM) start again from the current size.
inline bool ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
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
  // The longest lateness in milliseconds.
  double Stop() {
    // The time since the last tick counts too.
    longest_ = std::max(longest_, clock_.nsecsElapsed() - last_ - 5'000'000);
    timer_.stop();
    return static_cast<double>(longest_) * 1e-6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

// Runs the event loop until condition holds; false after timeoutMs. The
// loop sleeps between events (a timer looks at the condition every
// millisecond), as the program's own event loop does.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  poll.setInterval(1);
  QElapsedTimer t;
  t.start();
  bool met = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (condition()) {
      met = true;
      loop.quit();
    } else if (t.elapsed() > timeoutMs) {
      loop.quit();
    }
  });
  poll.start();
  loop.exec();
  return met;
}

// Answers the next message box as a user would: a timer polls for the modal
// widget every millisecond and clicks the button. Remembers when it clicked.
class MessageBoxAnswer {
 public:
  explicit MessageBoxAnswer(QMessageBox::StandardButton button) : button_(button) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      if (QAbstractButton* b = box->button(button_)) {
        text = box->text();
        clicked.start();
        answered = true;
        timer_.stop();
        b->click();
      }
    });
    timer_.start();
  }
  bool answered = false;
  QString text;
  QElapsedTimer clicked;  // started when the button was clicked

 private:
  QMessageBox::StandardButton button_;
  QTimer timer_;
};

// The program's application object, timing every event it delivers from the
// event loop (nested deliveries count in the one that caused them): which
// kinds of events take the UI thread's time, and the longest single one.
class TimedApplication : public app::Application {
 public:
  using app::Application::Application;
  struct Kind {
    long count = 0;
    double seconds = 0, longest = 0;
  };
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0) return app::Application::notify(receiver, event);
    const int type = event->type();
    ++depth_;
    QElapsedTimer t;
    t.start();
    const bool r = app::Application::notify(receiver, event);
    const double s = Seconds(t);
    --depth_;
    Kind& k = kinds[type];
    ++k.count;
    k.seconds += s;
    k.longest = std::max(k.longest, s);
    return r;
  }
  void Reset() { kinds.clear(); }
  // The kinds by the time they took, longest first: "MetaCall 123 x 0.1 s (longest 3.2 ms), ...".
  std::string Summary(std::size_t top = 4) const {
    std::vector<std::pair<int, Kind>> v(kinds.begin(), kinds.end());
    std::sort(v.begin(), v.end(),
              [](const auto& a, const auto& b) { return a.second.seconds > b.second.seconds; });
    std::string out;
    char line[160];
    for (std::size_t i = 0; i < v.size() && i < top; ++i) {
      std::snprintf(line, sizeof line, "%s%s %ld x %.3f s (longest %.1f ms)", i ? ", " : "",
                    TypeName(v[i].first).c_str(), v[i].second.count, v[i].second.seconds,
                    v[i].second.longest * 1e3);
      out += line;
    }
    return out;
  }
  double Longest() const {
    double l = 0;
    for (const auto& [type, k] : kinds) l = std::max(l, k.longest);
    return l;
  }
  std::map<int, Kind> kinds;

 private:
  static std::string TypeName(int type) {
    switch (type) {
      case QEvent::MetaCall:
        return "queued call";
      case QEvent::Timer:
        return "timer";
      case QEvent::Paint:
        return "paint";
      case QEvent::UpdateRequest:
        return "update request";
      case QEvent::LayoutRequest:
        return "layout request";
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
        return "mouse";
      default:
        return "event " + std::to_string(type);
    }
  }
  int depth_ = 0;
};

// The cores this process may run on (taskset restricts them).
inline unsigned UsableCores() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus)) : 0;
}

inline double Min(std::vector<double> v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}
inline double Max(std::vector<double> v) {
  return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs a program (no shell) with stdout sent to outFd (or /dev/null when -1);
// returns its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& argv, int outFd = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int fd = outFd >= 0 ? outFd : ::open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != 1) ::dup2(fd, 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The project's tree generator (tools/make_tree.cpp), as the build names it.
inline std::string DefaultMakeTree() {
  return FS_MAKE_TREE;
}

// The tree of n entries made from seed by the generator makeTree, kept in
// cacheDir (by default /tmp/filessearch-bench) under a name that holds the
// generator's version, the count and the seed, and reused when it is there
// (the generator makes it under a temporary name and renames it when
// complete). Returns the folder, "" on failure.
inline std::string EnsureTree(std::string cacheDir, long n, long seed, const std::string& makeTree) {
  if (cacheDir.empty()) cacheDir = "/tmp/filessearch-bench";
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "";
  std::fprintf(stderr, "tree of %ld entries (seed %ld) in %s ...\n", n, seed, cacheDir.c_str());
  const int status =
      RunProgram({makeTree, "--cached", cacheDir, std::to_string(n), std::to_string(seed)}, fds[1]);
  ::close(fds[1]);
  std::string path;
  char buffer[4096];
  for (ssize_t k; (k = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    path.append(buffer, static_cast<std::size_t>(k));
  ::close(fds[0]);
  while (!path.empty() && path.back() == '\n') path.pop_back();
  if (status != 0 || !IsDirectory(path)) {
    std::fprintf(stderr, "could not generate the tree with %s\n", makeTree.c_str());
    return "";
  }
  return path;
}

// ---- find, for comparison ----

struct Timed {
  double seconds = 0;
  long count = 0;
};

// Runs a program whose output is a list of NUL-terminated paths, into a
// pipe, counting what it prints; with LC_ALL=C unless told to keep the
// environment's locale.
inline Timed RunLister(std::vector<std::string> argv, bool cLocale = true) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  QElapsedTimer t;
  t.start();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (cLocale) ::setenv("LC_ALL", "C", 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Timed r;
  std::vector<char> buffer(1 << 16);
  for (ssize_t n; (n = ::read(fds[0], buffer.data(), buffer.size())) > 0;)
    r.count += std::count(buffer.begin(), buffer.begin() + n, '\0');
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.seconds = Seconds(t);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) r.count = -1;
  return r;
}

// find ROOT TEST... -print0 (see RunLister).
inline Timed RunFind(const std::string& root, const std::vector<std::string>& test, bool cLocale = true) {
  std::vector<std::string> argv = {"find", root};
  argv.insert(argv.end(), test.begin(), test.end());
  argv.push_back("-print0");
  return RunLister(std::move(argv), cLocale);
}

// Whether a program is on the PATH.
inline bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  for (std::string rest = path ? path : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The options both search benchmarks take:
//   --entries N --small N --runs R --tree CACHE_DIR --seed S --keyword KW
//   --make-tree PATH --readahead 0,1,2,4,8 (-1: as many as the search picks) --others 1
struct SearchOptions {
  long entries = 1000000;
  long small = 100000;
  int runs = 5;
  std::string treeCache;
  long seed = 1;
  std::string keyword = "kw";
  std::string makeTree = DefaultMakeTree();
  std::vector<int> readahead;  // counts of readers to compare
  bool others = false;         // also bfs and fd, where they are installed
};

// Takes option k with value v into o; false when it is none of those.
// The processor time this process has used so far, in user and in kernel
// mode, in seconds.
struct ProcessCpu {
  double user = 0, sys = 0;
  static ProcessCpu Now() {
    struct rusage ru;
    ::getrusage(RUSAGE_SELF, &ru);
    auto seconds = [](const struct timeval& tv) {
      return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6;
    };
    return {seconds(ru.ru_utime), seconds(ru.ru_stime)};
  }
};

inline bool ParseSearchOption(SearchOptions& o, const std::string& k, const std::string& v) {
  if (k == "--entries") {
    o.entries = std::max(1L, std::stol(v));
  } else if (k == "--small") {
    o.small = std::max(1L, std::stol(v));
  } else if (k == "--runs") {
    o.runs = std::max(1, std::stoi(v));
  } else if (k == "--tree") {
    o.treeCache = v;
  } else if (k == "--seed") {
    o.seed = std::stol(v);
  } else if (k == "--keyword") {
    o.keyword = v;
  } else if (k == "--make-tree") {
    o.makeTree = v;
  } else if (k == "--others") {
    o.others = v != "0";
  } else if (k == "--readahead") {
    for (std::size_t pos = 0; pos < v.size();) {
      const std::size_t end = std::min(v.find(',', pos), v.size());
      o.readahead.push_back(std::stoi(v.substr(pos, end - pos)));
      pos = end + 1;
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace bench
