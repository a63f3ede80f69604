#include "search/FetchPool.h"

#include <pthread.h>

#include <algorithm>

#include "base/SystemCalls.h"
#include "search/ReaderThreads.h"

namespace search {

// A folder's entries whose size and time are fetched together: each thread
// takes the next entry not yet asked for.
struct FetchPool::Job {
  int fd = -1;
  // The count is kept here, not read from the list: a helper may come to a
  // job after its owner has taken the last entry and reused the list, and
  // then it must find nothing left without touching the list.
  std::size_t count = 0;
  const std::vector<LaterFetch>* later = nullptr;
  FolderListing* listing = nullptr;
  std::atomic<std::size_t> next{0}, done{0};
};

FetchPool::~FetchPool() {
  Stop();
}

void FetchPool::Stop() {
  // The threads are taken over under the lock: readers still running may be
  // in Fetch, which looks at them under it.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
    threads.swap(threads_);
  }
  work_.notify_all();
  for (std::thread& t : threads) t.join();
}

void FetchPool::Fetch(int fd, FolderListing& listing, const std::vector<LaterFetch>& later, bool withThreads,
                      const std::function<void()>& listed, const std::function<void()>& meanwhile) {
  auto job = std::make_shared<Job>();
  job->fd = fd;
  job->count = later.size();
  job->later = &later;
  job->listing = &listing;
  const bool together = later.size() > 1;
  if (together) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (withThreads && threads_.empty() && !stop_.load(std::memory_order_relaxed))
        for (unsigned i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Thread(); });
      jobs_.push_back(job);
      open_.store(jobs_.size(), std::memory_order_release);
    }
    if (withThreads) {
      const std::size_t helpers = std::min<std::size_t>(later.size() - 1, kThreads);
      if (helpers >= kThreads) {
        work_.notify_all();
      } else {
        for (std::size_t i = 0; i < helpers; ++i) work_.notify_one();
      }
    }
    if (listed) listed();
    fetched_.fetch_add(1, std::memory_order_relaxed);
  }
  if (meanwhile) meanwhile();
  Run(*job);
  if (together) {
    std::lock_guard<std::mutex> lock(mutex_);
    Erase(job);
  }
  // Every entry is taken; wait for those others are still asking for.
  for (std::size_t d; (d = job->done.load(std::memory_order_acquire)) < later.size();)
    job->done.wait(d, std::memory_order_acquire);
}

void FetchPool::Erase(const JobPtr& job) {
  auto it = std::find(jobs_.begin(), jobs_.end(), job);
  if (it == jobs_.end()) return;
  jobs_.erase(it);
  open_.store(jobs_.size(), std::memory_order_relaxed);
}

bool FetchPool::Join() {
  if (!AnyOpen()) return false;
  JobPtr job;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const JobPtr& j : jobs_) {
      if (j->next.load(std::memory_order_relaxed) < j->count) {
        job = j;
        break;
      }
    }
  }
  return job && Run(*job) > 0;
}

std::size_t FetchPool::Run(Job& job) {
  fsys::SystemCalls& sys = fsys::Sys();
  const std::size_t count = job.count;
  for (std::size_t ran = 0;; ++ran) {
    const std::size_t i = job.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return ran;
    // After a stop nothing more is asked; the walk fetches what it still needs.
    if (!stop_.load(std::memory_order_relaxed) && searching_.load(std::memory_order_relaxed))
      FetchLater(sys, job.fd, (*job.later)[i], *job.listing);
    if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) job.done.notify_all();
  }
}

void FetchPool::Thread() {
  pthread_setname_np(pthread_self(), "read-ahead");
  AskForShortTurns();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_.load(std::memory_order_relaxed) || !jobs_.empty(); });
    if (stop_.load(std::memory_order_relaxed)) return;
    JobPtr job = jobs_.front();  // the oldest first: the walk needs it soonest
    lock.unlock();
    Run(*job);
    lock.lock();
    Erase(job);
  }
}

}  // namespace search
