/*
 * Stands between the program and the kernel: an override first asks Refused whether a rule fails
 * the call, otherwise makes it through the base class, then hands the answer to Seen for the
 * watcher. The rules, the counts and the table of open handles share one mutex, which is not held
 * during the real call. openat and close keep that table, which gives calls that carry only a
 * descriptor a path to match. fstatfs and threadDeviceReadBytes pass by the rules and the watcher.
 * editStatx and watch are read without the mutex, so set them before other threads make calls.
 */
#include "support/FakeSystemCalls.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace testing_support {

// Numbers rise from 0 and are not used again. The map is ordered by them, so Refused tries rules
// in the order they were added.
int FakeSystemCalls::Add(Rule rule) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int id = nextRule_++;
  rules_[id].rule = std::move(rule);
  return id;
}

// The strike count goes with the rule. An action Refused has already copied still runs afterwards.
void FakeSystemCalls::Remove(int rule) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  rules_.erase(rule);
}

long FakeSystemCalls::Strikes(int rule) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto it = rules_.find(rule);
  return it == rules_.end() ? 0 : it->second.struck;
}

long FakeSystemCalls::Count(unsigned calls) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  long n = 0;
  // Each key is a single kind, so a mask adds up several: kRenameat2 | kUnlinkat is 144 and takes
  // the entries 16 and 128.
  for (const auto& [call, count] : counts_)
    if (call & calls) n += count;
  return n;
}

std::set<int> FakeSystemCalls::OpenFds() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::set<int> fds;
  for (const auto& [fd, path] : handles_) fds.insert(fd);
  return fds;
}

bool FakeSystemCalls::Matches(const Rule& r, const std::string& path) {
  // Must come before the test for an empty text, which would let the empty path through as well.
  if (r.match == Match::kSomeName) return !path.empty();
  if (r.path.empty()) return true;
  switch (r.match) {
    case Match::kContains:
      return path.find(r.path) != std::string::npos;
    case Match::kWhole:
      return path == r.path;
    case Match::kLastName: {
      // "a/b/" becomes "a/b" and gives "b". The path "/" keeps its slash and gives an empty name.
      std::string p = path;
      while (p.size() > 1 && p.back() == '/') p.pop_back();
      const std::size_t slash = p.rfind('/');
      return p.substr(slash == std::string::npos ? 0 : slash + 1) == r.path;
    }
    case Match::kSomeName:
      break;
  }
  return false;
}

bool FakeSystemCalls::Refused(Call call, int dirFd, const char* path, const char* other, int fd) {
  std::vector<std::function<void()>> actions;
  int err = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++counts_[call];
    std::string named = path;
    // Only close and getdents64 pass a handle. One that is not in the table gets the empty name,
    // which only a rule without a text can match, and not with kSomeName.
    if (fd >= 0) {
      const auto h = handles_.find(fd);
      named = h == handles_.end() ? std::string() : h->second;
    }
    for (auto& [id, held] : rules_) {
      const Rule& r = held.rule;
      if (!(r.calls & call) || (r.relativeOnly && dirFd == AT_FDCWD)) continue;
      if (!Matches(r, named) && !(other[0] && Matches(r, other))) continue;
      // Counted before the limits are looked at, so a call made while `when` is false still uses
      // up a number. With from = 2 and times = 1, call 1 is too early, call 2 is struck, and call
      // 3 finds struck already at 1.
      const long seen = r.perHandle ? ++held.seenPerHandle[fd] : ++held.seen;
      // `when` is asked last and under the mutex; since that is recursive, it may call Count or
      // Strikes on this object.
      if (seen < r.from || (r.times >= 0 && held.struck >= r.times) || (r.when && !r.when())) continue;
      ++held.struck;
      if (r.action) actions.push_back(r.action);
      // The first error stays, but later rules are still counted and their actions still run.
      if (r.err && !err) err = r.err;
    }
  }
  // Run without the mutex: an action may block for long, as HoldAtStep's does, and other threads
  // must be able to go on making calls.
  for (const auto& a : actions) a();
  if (!err) return false;
  // Set after the actions, which may change errno by calls of their own.
  errno = err;
  return true;
}

int FakeSystemCalls::openat(int dirFd, const char* path, int flags, mode_t mode) {
  const unsigned f = static_cast<unsigned>(flags);
  if (Refused(kOpenat, dirFd, path)) return static_cast<int>(Seen(kOpenat, path, "", f, -1));
  const int fd = SystemCalls::openat(dirFd, path, flags, mode);
  if (fd >= 0) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    handles_[fd] = path;
    // The kernel gives numbers out again, so a new handle must start its per-handle counts afresh.
    for (auto& [id, held] : rules_) held.seenPerHandle.erase(fd);
  }
  return static_cast<int>(Seen(kOpenat, path, "", f, fd));
}

int FakeSystemCalls::close(int fd) {
  // A refused close leaves the handle open and in the table, so OpenFds goes on naming it.
  if (Refused(kClose, AT_FDCWD, "", "", fd)) return static_cast<int>(Seen(kClose, "", "", 0, -1));
  bool known = false;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Taken out before the real close: once that is done, another thread's openat may get the same
    // number, and its entry would be lost.
    known = handles_.erase(fd) > 0;
    for (auto& [id, held] : rules_) held.seenPerHandle.erase(fd);
  }
  const int r = SystemCalls::close(fd);
  // A handle this layer did not open is told by the flags 1.
  return static_cast<int>(Seen(kClose, "", "", known ? 0 : 1, r));
}

namespace {
// Bytes the calling thread is said to have had read from a device.
thread_local long long fakeDeviceBytes = 0;
}  // namespace

int FakeSystemCalls::fstatfs(int fd, struct statfs* out) {
  const int r = SystemCalls::fstatfs(fd, out);
  if (r == 0 && fileSystemType.load() != 0)
    out->f_type = static_cast<decltype(out->f_type)>(fileSystemType.load());
  return r;
}

long long FakeSystemCalls::threadDeviceReadBytes() {
  if (deviceBytesPerRead.load() < 0) return -1;
  // An unknown real figure counts as 0. The added bytes belong to the thread and are not reset, so
  // compare two readings rather than trust one.
  const long long real = SystemCalls::threadDeviceReadBytes();
  return (real < 0 ? 0 : real) + fakeDeviceBytes;
}

ssize_t FakeSystemCalls::getdents64(int fd, void* buffer, std::size_t size) {
  // Delay and bytes come before the rules, so a refused read is slow and counted too.
  if (const int us = readDelayUs.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
  if (const long bytes = deviceBytesPerRead.load(); bytes > 0) fakeDeviceBytes += bytes;
  if (Refused(kGetdents64, fd, "", "", fd)) return Seen(kGetdents64, "", "", 0, -1);
  const ssize_t n = SystemCalls::getdents64(fd, buffer, size);
  Seen(kGetdents64, "", "", 0, n);
  if (unknownTypes.load())
    for (ssize_t pos = 0; pos < n;) {
      // Records vary in length and lie end to end, so d_reclen leads to the next. An n of 0 or -1
      // skips the loop.
      auto* d = reinterpret_cast<dirent64*>(static_cast<char*>(buffer) + pos);
      d->d_type = DT_UNKNOWN;
      pos += d->d_reclen;
    }
  return n;
}

int FakeSystemCalls::statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out) {
  const unsigned f = static_cast<unsigned>(flags);
  if (Refused(kStatx, dirFd, path)) return static_cast<int>(Seen(kStatx, path, "", f, -1));
  const int r = SystemCalls::statx(dirFd, path, flags, mask, out);
  if (r == 0 && editStatx) editStatx(path, *out);
  return static_cast<int>(Seen(kStatx, path, "", f, r));
}

int FakeSystemCalls::renameat2(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath,
                               unsigned flags) {
  long r = -1;
  // Both names are offered to the rules: one for "b" strikes a move from "a" to "b" as well as one
  // from "b" to "c".
  if (!Refused(kRenameat2, oldDirFd, oldPath, newPath))
    r = SystemCalls::renameat2(oldDirFd, oldPath, newDirFd, newPath, flags);
  return static_cast<int>(Seen(kRenameat2, oldPath, newPath, flags, r));
}

int FakeSystemCalls::renameat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath) {
  long r = -1;
  if (!Refused(kRenameat, oldDirFd, oldPath, newPath))
    r = SystemCalls::renameat(oldDirFd, oldPath, newDirFd, newPath);
  return static_cast<int>(Seen(kRenameat, oldPath, newPath, 0, r));
}

int FakeSystemCalls::linkat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath, int flags) {
  const unsigned f = static_cast<unsigned>(flags);
  long r = -1;
  if (!Refused(kLinkat, oldDirFd, oldPath, newPath))
    r = SystemCalls::linkat(oldDirFd, oldPath, newDirFd, newPath, flags);
  return static_cast<int>(Seen(kLinkat, oldPath, newPath, f, r));
}

int FakeSystemCalls::unlinkat(int dirFd, const char* path, int flags) {
  const unsigned f = static_cast<unsigned>(flags);
  long r = -1;
  if (!Refused(kUnlinkat, dirFd, path)) r = SystemCalls::unlinkat(dirFd, path, flags);
  return static_cast<int>(Seen(kUnlinkat, path, "", f, r));
}

int FakeSystemCalls::mkdirat(int dirFd, const char* path, mode_t mode) {
  long r = -1;
  if (!Refused(kMkdirat, dirFd, path)) r = SystemCalls::mkdirat(dirFd, path, mode);
  return static_cast<int>(Seen(kMkdirat, path, "", 0, r));
}

}  // namespace testing_support
