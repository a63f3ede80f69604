// The fetching of a folder's sizes and times together, beside the readers:
// the entries whose size and time the criteria need are asked for by
// several threads at once, each taking the next entry not yet asked for,
// instead of one after the other by the thread that read the folder. The
// listing comes out the same either way.
//
// Who fetches: the thread that read the folder always; with the pool's own
// threads (kThreads of them, started on first use, where reading waits),
// which sleep until a folder is handed to them; and whoever joins in
// (Join: on a local disk, the other readers and the walk, which need that
// folder before any other). After Stop nothing more is asked of the file
// system, and the threads end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "search/FolderListing.h"

namespace search {

class FetchPool {
 public:
  static constexpr unsigned kThreads = 32;

  explicit FetchPool(const std::atomic<bool>& searching) : searching_(searching) {}
  ~FetchPool();
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  // Fetches the entries `later` of listing through fd, with others: the
  // pool's threads when withThreads, else those that Join. listed runs once
  // the folder is there for others to join (to tell them), meanwhile while
  // they fetch; returns when every entry is fetched.
  void Fetch(int fd, FolderListing& listing, const std::vector<LaterFetch>& later, bool withThreads,
             const std::function<void()>& listed, const std::function<void()>& meanwhile);
  // Helps with the oldest folder that still has entries to ask for; false
  // when there was none.
  bool Join();
  // Whether a folder waits for helpers (without the lock: a hint).
  bool AnyOpen() const { return open_.load(std::memory_order_acquire) > 0; }
  // Folders fetched together so far.
  std::size_t fetched() const { return fetched_.load(std::memory_order_relaxed); }
  // No thread starts after this, none sleeps through it, and nothing more is
  // asked; waits for the pool's threads.
  void Stop();

 private:
  struct Job;
  using JobPtr = std::shared_ptr<Job>;
  // Fetches the entries of job no one has asked for yet; how many.
  std::size_t Run(Job& job);
  // Takes job off the list once every entry of it is taken; with mutex_.
  void Erase(const JobPtr& job);
  void Thread();

  const std::atomic<bool>& searching_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable work_;
  std::vector<JobPtr> jobs_;          // under mutex_
  std::atomic<std::size_t> open_{0};  // jobs_.size(), to look at without the lock
  std::vector<std::thread> threads_;  // added to under mutex_ until stop_
  std::atomic<std::size_t> fetched_{0};
};

}  // namespace search
