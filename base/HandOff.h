// Hands what a worker thread produces to the UI thread, in order, through a
// bounded queue. The worker pushes items; when the queue holds `capacity`
// items it waits until the UI thread has taken them. The UI thread learns of
// new items through a callback, called on the worker thread when the queue
// gets its first item since the last take, and again when the worker starts
// waiting for room; a window turns it into a queued call of its own that
// drains.
//
// Typical use:
//
//   handoff::Queue<Chunk> queue(8, [this] { emit HandedOver(); });
//   // worker:   if (!queue.Push(std::move(chunk))) return;  // abandoned
//   // UI:       queue.Drain([&](Chunk& c) { ... });
//   // closing:  queue.DrainUntil([&](Chunk& c) { ... }, [&] { return ended; });
//   // teardown: queue.Abandon(); worker.join();
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace handoff {

template <class Item>
class Queue {
 public:
  // notify is called on the worker thread, without the queue's lock held.
  Queue(std::size_t capacity, std::function<void()> notify)
      : capacity_(capacity == 0 ? 1 : capacity), notify_(std::move(notify)) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Worker: waits for room, then queues the item. False, with the item
  // dropped, once the queue has been abandoned.
  bool Push(Item item) {
    bool notify = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (queue_.size() >= capacity_ && !abandoned_.load(std::memory_order_relaxed)) {
        // Full: the UI thread is asked to take the queue now rather than at
        // its own pace, since the worker waits for it.
        backedUp_.store(true, std::memory_order_relaxed);
        lock.unlock();
        Notify();
        lock.lock();
      }
      room_.wait(lock,
                 [&] { return queue_.size() < capacity_ || abandoned_.load(std::memory_order_relaxed); });
      if (abandoned_.load(std::memory_order_relaxed)) return false;
      queue_.push_back(std::move(item));
      if (!notified_) notified_ = notify = true;
    }
    arrived_.notify_one();
    if (notify) Notify();
    return true;
  }

  // Worker: calls notify now (unless the queue has been abandoned), also
  // when a drain has been asked for already: for an item the UI thread is
  // not to take at its own pace.
  void Nudge() { Notify(); }

  // Any thread: a waiting worker is woken, and every later Push drops its
  // item. Once it has returned, notify is never called again (a call under
  // way is waited for), so whatever notify reaches may go while the worker
  // is still running. For tearing down, or leaving a worker behind, while it
  // may still push.
  void Abandon() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned_.store(true, std::memory_order_relaxed);
    }
    room_.notify_all();
    arrived_.notify_all();
    std::lock_guard<std::mutex> notifying(notifyMutex_);
  }
  bool abandoned() const { return abandoned_.load(std::memory_order_relaxed); }

  // True while the worker waits for the UI thread to take the queue (any
  // thread); a drain then is not to be put off.
  bool backedUp() const { return backedUp_.load(std::memory_order_relaxed); }

  // UI thread: handles every item queued so far, in order, without waiting.
  // Each item leaves the taken list before handle(item) runs, so a handler
  // that runs a nested event loop which drains again still has every item
  // handled once and in order.
  template <class Handle>
  void Drain(Handle&& handle) {
    TakeAll();
    while (!taken_.empty()) {
      Item item = std::move(taken_.front());
      taken_.pop_front();
      handle(item);
    }
  }

  // UI thread: handles items as they come, waiting for the worker in
  // between, until done() holds (checked before each item). The worker must
  // be bound to push the item that makes done() hold.
  template <class Handle, class Done>
  void DrainUntil(Handle&& handle, Done&& done) {
    DrainUntil(handle, done, std::chrono::steady_clock::time_point::max());
  }
  // The same, but waiting for the worker only until deadline: true when
  // done() holds.
  template <class Handle, class Done>
  bool DrainUntil(Handle&& handle, Done&& done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
      if (taken_.empty()) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          const auto ready = [&] { return !queue_.empty() || abandoned_.load(std::memory_order_relaxed); };
          if (deadline == std::chrono::steady_clock::time_point::max())
            arrived_.wait(lock, ready);
          else if (!arrived_.wait_until(lock, deadline, ready))
            return false;                    // the worker has not come so far in time
          if (queue_.empty()) return false;  // abandoned
        }
        TakeAll();
        continue;
      }
      Item item = std::move(taken_.front());
      taken_.pop_front();
      handle(item);
    }
    return true;
  }

 private:
  // Calls notify unless the queue has been abandoned; Abandon waits for a
  // call under way.
  void Notify() {
    if (!notify_) return;
    std::lock_guard<std::mutex> notifying(notifyMutex_);
    if (!abandoned_.load(std::memory_order_relaxed)) notify_();
  }

  void TakeAll() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      notified_ = false;
      backedUp_.store(false, std::memory_order_relaxed);
      while (!queue_.empty()) {
        taken_.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    room_.notify_one();
  }

  const std::size_t capacity_;
  std::function<void()> notify_;
  std::mutex mutex_;
  std::mutex notifyMutex_;           // held while notify runs
  std::condition_variable room_;     // the worker waits for room
  std::condition_variable arrived_;  // DrainUntil waits for items
  std::deque<Item> queue_;           // guarded by mutex_
  bool notified_ = false;            // guarded by mutex_: a drain has been asked for
  std::atomic<bool> abandoned_{false};
  std::atomic<bool> backedUp_{false};
  std::deque<Item> taken_;  // UI thread: taken from the queue, not yet handled
};

}  // namespace handoff
