#include "support/SlowMount.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

constexpr long kFuseMagic = 0x65735546;

// Runs a program (no shell) with its output dropped; its exit status or -1.
int Run(const std::vector<std::string>& argv) {
  // The pointers borrow argv's strings, and the list is built before the fork so that the child
  // allocates nothing for it. execvp needs the closing null.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A program ended by a signal gives -1 and one that could not be started gives 127, so a caller
  // testing for non-zero catches both.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to ms for the child to end; true when it has (and is reaped).
bool Reap(pid_t pid, int ms) {
  // With ms 0 this looks once and never sleeps; with ms 25 it looks at 0, 10, 20 and 30. ECHILD
  // counts as ended because the constructor may already have reaped the helper when Unmount() asks
  // again.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int ThreadsNamed(const std::string& name) {
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string comm;
    std::getline(in, comm);
    // The kernel keeps at most 15 bytes of a thread's name, so a longer name matches nothing.
    n += comm == name;
  }
  ::closedir(d);
  return n;
}

bool IsFuseMount(const std::string& path) {
  // statfs answers for the file system the path lies on: until the helper has mounted, that is the
  // one holding the temporary folder.
  struct statfs st;
  return ::statfs(path.c_str(), &st) == 0 && static_cast<long>(st.f_type) == kFuseMagic;
}

std::string SlowMount::Helper() {
#ifdef FS_SLOWFS
  if (::access(FS_SLOWFS, X_OK) == 0) return FS_SLOWFS;
#endif
  return "";
}

SlowMount::SlowMount(const std::string& source, long delayUs) {
  const std::string helper = Helper();
  if (helper.empty()) {
    skipReason_ = "the slow file system (tools/slowfs) is not built: libfuse 3 (libfuse3-dev) is missing";
    return;
  }
  const int dev = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (dev < 0) {
    skipReason_ = "/dev/fuse cannot be opened here";
    return;
  }
  ::close(dev);
  const char* tmp = std::getenv("TMPDIR");
  base_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fs-slowmount-XXXXXX";
  if (!::mkdtemp(base_.data())) {
    skipReason_ = "no temporary folder for the mount";
    base_.clear();
    return;
  }
  mountPoint_ = base_ + "/mnt";
  ::mkdir(mountPoint_.c_str(), 0755);
  const std::string log = base_ + "/log";
  int control[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    skipReason_ = "no socket to switch the slow file system";
    return;
  }
  helper_ = ::fork();
  if (helper_ == 0) {
    // The helper's end becomes its fd 3, kept across the exec.
    if (control[1] == 3)
      ::fcntl(3, F_SETFD, 0);
    else
      ::dup2(control[1], 3);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    // The helper is the tests' tool, not what they test: built with the
    // suite's sanitizers, it reports nothing of its own.
    ::setenv("TSAN_OPTIONS", "report_bugs=0", 1);
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const std::string delay = std::to_string(delayUs);
    ::execl(helper.c_str(), helper.c_str(), "--delay-us", delay.c_str(), "--die-with-parent", "--control-fd",
            "3", source.c_str(), mountPoint_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(control[1]);
  control_ = control[0];
  if (helper_ < 0) {
    skipReason_ = "cannot start the slow file system";
    return;
  }
  for (int waited = 0; waited < 20000; waited += 10) {
    if (IsFuseMount(mountPoint_)) {
      mounted_ = true;
      return;
    }
    if (Reap(helper_, 0)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  skipReason_ = "the slow file system could not mount: " + ReadAll(log);
  Unmount();
}

bool SlowMount::Switch(const char* line) {
  if (!mounted_ || control_ < 0) return false;
  const std::string l = std::string(line) + "\n";
  if (::send(control_, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return false;
  // The helper acknowledges each line once it has switched.
  char ack[3];
  size_t got = 0;
  while (got < sizeof ack) {
    pollfd p{control_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) return false;
    const ssize_t n = ::read(control_, ack + got, sizeof ack - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return std::memcmp(ack, "ok\n", 3) == 0;
}

bool SlowMount::Hang() {
  return Switch("hang");
}

bool SlowMount::Vanish() {
  return Switch("vanish");
}

bool SlowMount::Answer() {
  return Switch("answer");
}

bool SlowMount::Unmount() {
  // Held or refused requests would keep the unmount (and our own look at the
  // mount) from finishing: the helper answers again first.
  Answer();
  if (control_ >= 0) {
    ::close(control_);
    control_ = -1;
  }
  if (helper_ > 0) {
    // A clean unmount ends the helper; a busy mount goes lazily; a helper
    // that will not end is told to, and unmounts on its way out.
    if (IsFuseMount(mountPoint_) && Run({"fusermount3", "-u", mountPoint_}) != 0)
      Run({"fusermount3", "-u", "-z", mountPoint_});
    if (!Reap(helper_, 20000)) {
      ::kill(helper_, SIGTERM);
      if (!Reap(helper_, 20000)) {
        ::kill(helper_, SIGKILL);
        Reap(helper_, 20000);
      }
    }
    helper_ = -1;
  }
  if (!mountPoint_.empty() && IsFuseMount(mountPoint_)) {
    if (Run({"fusermount3", "-u", "-z", mountPoint_}) != 0) Run({"umount", "-l", mountPoint_});
  }
  mounted_ = false;
  const bool gone = mountPoint_.empty() || !IsFuseMount(mountPoint_);
  if (gone && !base_.empty()) {
    ::rmdir(mountPoint_.c_str());
    ::unlink((base_ + "/log").c_str());
    ::rmdir(base_.c_str());
  }
  return gone;
}

SlowMount::~SlowMount() {
  Unmount();
}

}  // namespace testing_support
