// Stands in for the kernel's moves and deletions: the k-th of them (counted
// from 0, renameat2 and unlinkat together) waits until the test lets it go
// on, so that a batch is caught in the middle of a step without any timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/SystemCalls.h"

namespace testing_support {

class HoldAtStep final : public fsys::SystemCalls {
 public:
  explicit HoldAtStep(int at) : at_(at) {}
  int renameat2(int a, const char* p, int b, const char* q, unsigned flags) override {
    Step();
    return SystemCalls::renameat2(a, p, b, q, flags);
  }
  int unlinkat(int dirFd, const char* path, int flags) override {
    Step();
    return SystemCalls::unlinkat(dirFd, path, flags);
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
  void Step() {
    std::unique_lock<std::mutex> lock(m_);
    if (calls_++ != at_) return;
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  const int at_;
  int calls_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false, released_ = false;
};

}  // namespace testing_support
