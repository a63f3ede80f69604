/*
 * Reads the system clock unless a replacement function is set; an atomic flag lets Now skip the
 * mutex when there is none.
 */
#include "base/Clock.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace fsclock {
namespace {

std::mutex g_mutex;
std::shared_ptr<std::function<TimePoint()>> g_override;
std::atomic<bool> g_overridden{false};

}  // namespace

TimePoint Now() {
  if (!g_overridden.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
  std::shared_ptr<std::function<TimePoint()>> f;
  {
    // Copies just the pointer, so the function runs unlocked, may call SetNowForTesting itself,
    // and stays alive if replaced meanwhile.
    std::lock_guard<std::mutex> lock(g_mutex);
    f = g_override;
  }
  return f && *f ? (*f)() : std::chrono::system_clock::now();
}

void SetNowForTesting(std::function<TimePoint()> now) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = now ? std::make_shared<std::function<TimePoint()>>(std::move(now)) : nullptr;
  g_overridden.store(g_override != nullptr, std::memory_order_release);
}

}  // namespace fsclock
