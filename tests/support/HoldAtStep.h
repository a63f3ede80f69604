// Stands in for the kernel's moves and deletions: the k-th of them (counted
// from 0, renameat2 and unlinkat together) waits until the test lets it go
// on, so that a batch is caught in the middle of a step without any timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/FakeSystemCalls.h"

namespace testing_support {

class HoldAtStep final : public FakeSystemCalls {
 public:
  explicit HoldAtStep(int at) {
    Add({.calls = kRenameat2 | kUnlinkat, .from = at + 1, .times = 1, .action = [this] { Hold(); }});
  }
  // False when the step was not reached within a minute (a test that went
  // wrong, not a slow one).
  bool WaitReached() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return reached_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(m_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  void Hold() {
    std::unique_lock<std::mutex> lock(m_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false, released_ = false;
};

}  // namespace testing_support
