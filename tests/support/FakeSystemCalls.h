// The one stand-in for the kernel that tests install (fsys::ScopedSystemCalls)
// to refuse calls, change the tree at a chosen moment, slow reads down or
// watch what the program asks. Every call is made for real unless a rule
// says otherwise:
//
//   FakeSystemCalls calls;
//   calls.Add({.calls = kOpenat, .err = EACCES, .path = "locked"});         // every open of ".../locked"
//   calls.Add({.calls = kGetdents64, .err = EIO, .path = "sub", .match = Match::kWhole,
//              .from = 2, .perHandle = true});                            // the 2nd read of each handle of
//              "sub"
//   calls.Add({.calls = kRenameat2, .from = 3, .times = 1, .action = [&] { ... }});  // before the 3rd move
//
// A rule strikes the calls of its kinds whose path matches (for getdents64
// and close: the path the handle was opened with), counted from 1, from the
// from-th on, `times` of them (-1: all), and only while `when` holds (if
// given): it runs its action first, then fails the call with err (0: the
// call is made). The first rule that fails a call decides it. Rules may be
// added and removed while other threads make calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/SystemCalls.h"

namespace testing_support {

// Kinds of call, to be combined.
enum Call : unsigned {
  kOpenat = 1,
  kClose = 2,
  kGetdents64 = 4,
  kStatx = 8,
  kRenameat2 = 16,
  kRenameat = 32,
  kLinkat = 64,
  kUnlinkat = 128,
  kMkdirat = 256,
  kAnyCall = 511,
};

class FakeSystemCalls : public fsys::SystemCalls {
 public:
  enum class Match {
    kContains,  // the path holds the text
    kWhole,     // the path is the text
    kLastName,  // the path's last name (trailing "/" dropped) is the text
    kSomeName,  // the call names an entry: any path but the empty one (a call on a handle itself)
  };
  struct Rule {
    unsigned calls = 0;
    int err = 0;
    std::string path = {};  // empty: any
    Match match = Match::kContains;
    bool relativeOnly = false;  // only calls relative to a folder handle (not AT_FDCWD)
    long from = 1;
    long times = -1;
    bool perHandle = false;  // getdents64: counted per handle, not over all handles
    std::function<void()> action = nullptr;
    std::function<bool()> when = nullptr;
  };

  // Returns the rule's number, for Remove and Strikes.
  int Add(Rule rule);
  void Remove(int rule);
  // Calls the rule has struck so far.
  long Strikes(int rule) const;
  // Calls of these kinds made so far (counted before any rule acts).
  long Count(unsigned calls) const;

  // getdents64 reports no entry types (as some file systems do).
  std::atomic<bool> unknownTypes{false};
  // Every getdents64 first waits this long (microseconds).
  std::atomic<int> readDelayUs{0};
  // Every getdents64 counts as this many bytes read from a storage device
  // by the calling thread (threadDeviceReadBytes adds them to the kernel's
  // figure); with -1 the kernel is taken to say nothing of such bytes.
  std::atomic<long> deviceBytesPerRead{0};
  // When not 0, fstatfs reports this file-system type.
  std::atomic<unsigned long> fileSystemType{0};
  // Sees every statx answer before the program does.
  std::function<void(const char* path, struct statx& out)> editStatx;
  // Sees every call once it is answered (path and other: the names it was
  // given; flags: its flags; result: its answer, -1 when it failed, by a rule
  // or for real). A close of a handle this layer did not open has flags 1.
  std::function<void(Call call, const char* path, const char* other, unsigned flags, long result)> watch;
  // Handles opened through this layer and not yet closed through it.
  std::set<int> OpenFds() const;

  int openat(int dirFd, const char* path, int flags, mode_t mode) override;
  int close(int fd) override;
  ssize_t getdents64(int fd, void* buffer, std::size_t size) override;
  int statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out) override;
  int renameat2(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath,
                unsigned flags) override;
  int renameat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath) override;
  int linkat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath, int flags) override;
  int unlinkat(int dirFd, const char* path, int flags) override;
  int mkdirat(int dirFd, const char* path, mode_t mode) override;
  int fstatfs(int fd, struct statfs* out) override;
  long long threadDeviceReadBytes() override;

 private:
  struct Held {
    Rule rule;
    long seen = 0;
    long struck = 0;
    std::map<int, long> seenPerHandle;
  };
  // Counts the call, runs the rules; true (errno set) when the call fails.
  bool Refused(Call call, int dirFd, const char* path, const char* other = "", int fd = -1);
  static bool Matches(const Rule& r, const std::string& path);
  long Seen(Call call, const char* path, const char* other, unsigned flags, long result) {
    const int err = errno;
    if (watch) watch(call, path, other, flags, result);
    errno = err;
    return result;
  }

  mutable std::recursive_mutex mutex_;
  std::map<int, Held> rules_;
  int nextRule_ = 0;
  std::map<unsigned, long> counts_;
  std::map<int, std::string> handles_;  // open handle -> the path it was opened with
};

}  // namespace testing_support
