#include "search/WaitWatch.h"

#include <time.h>

namespace search {

std::int64_t WaitWatch::NowMs() {
  // The coarse clock is read without entering the kernel and is exact to a
  // few milliseconds, plenty for waits of seconds.
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void WaitWatch::Folder(std::string_view text) {
  std::lock_guard lock(mutex_);
  folder_.assign(text);
  since_.store(NowMs(), std::memory_order_relaxed);
}

std::optional<WaitWatch::Wait> WaitWatch::Waiting() const {
  // Under the lock, so that a folder and its time are read together.
  std::lock_guard lock(mutex_);
  const std::int64_t since = since_.load(std::memory_order_relaxed);
  if (since == kIdle) return std::nullopt;
  const std::int64_t now = NowMs();
  return Wait{folder_, std::chrono::milliseconds(now > since ? now - since : 0)};
}

}  // namespace search
