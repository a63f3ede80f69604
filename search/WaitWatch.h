// What a search waits on, for a window that must tell a folder that does not
// answer without asking the file system itself (a call that would hang with
// the share).
//
// The walk says which folder it works in or is about to open, and that it
// got on, from its own thread; any other thread may ask what it has waited
// on, and for how long. Getting on costs the walk one look at a coarse clock
// and one store, so it may be said for every entry examined.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace search {

class WaitWatch {
 public:
  // Walk thread: from now on the walk works in, or opens, the folder whose
  // text (code page 936, ending in "/") is given; it has got on.
  void Folder(std::string_view text);
  // Walk thread: the walk got on (a call on the folder came back).
  void Answered() { since_.store(NowMs(), std::memory_order_relaxed); }
  // Walk thread: the walk waits for something other than the file system
  // (the UI thread taking its rows), or has ended, until the next
  // Answered or Folder.
  void Idle() { since_.store(kIdle, std::memory_order_relaxed); }

  // Any thread: the folder the walk works in and how long it has gone
  // without getting on; nothing while it is idle (or has not begun).
  struct Wait {
    std::string folder;
    std::chrono::milliseconds waited;
  };
  std::optional<Wait> Waiting() const;

 private:
  static constexpr std::int64_t kIdle = -1;
  static std::int64_t NowMs();

  std::atomic<std::int64_t> since_{kIdle};  // the coarse monotonic clock, in ms
  mutable std::mutex mutex_;
  std::string folder_;
};

}  // namespace search
