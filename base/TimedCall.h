// Asks something of the file system without waiting on a share that does
// not answer: the call runs on a thread of its own and its caller waits for
// the answer only up to a limit. A call that has not answered by then is left
// to end by itself (its thread owns everything it uses); at most kMaxPending
// are left so at a time, and past that a call gives no answer at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace timedcall {

inline constexpr int kMaxPending = 8;

// Calls left waiting whose thread has not ended yet.
inline std::atomic<int>& Pending() {
  static std::atomic<int> pending{0};
  return pending;
}

// The answer of call(), or nothing when it has not come within limit (or
// too many calls are still waiting). call must own whatever it uses.
template <class Result, class Call>
std::optional<Result> Within(std::chrono::milliseconds limit, Call call) {
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result> result;
    bool done = false;
    bool waited = false;  // the caller has given up on it
  };
  if (Pending().load() >= kMaxPending) return std::nullopt;
  auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, call = std::move(call)]() mutable {
      std::optional<Result> r;
      try {
        r = call();
      } catch (...) {
      }
      std::lock_guard<std::mutex> lock(answer->mutex);
      answer->result = std::move(r);
      answer->done = true;
      if (answer->waited) Pending().fetch_sub(1);
      answer->ready.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;  // no thread to be had
  }
  std::unique_lock<std::mutex> lock(answer->mutex);
  if (!answer->ready.wait_for(lock, limit, [&] { return answer->done; })) {
    answer->waited = true;
    Pending().fetch_add(1);
    return std::nullopt;
  }
  return std::move(answer->result);
}

}  // namespace timedcall
