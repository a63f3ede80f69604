// The read-ahead's threads and how they wait: a lock that spins a little
// before it sleeps, short spins on another thread's progress, the readers'
// sleep until there is something for them, and the short turns a search's
// threads ask the scheduler for.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace search {

// Readers for a machine: one fewer than the cores this process may run on,
// at most 8.
unsigned DefaultReaders();

// Whether reading the folder fd is on waits folder by folder: a network or
// FUSE file system, by its type.
bool ReadingWaits(int fd);

// The time slice a search's threads ask for (see AskForShortTurns).
inline constexpr std::chrono::microseconds kShortTurn{100};

// Asks the scheduler to give the calling thread the processor soon after it
// wakes, by asking for a short time slice (kShortTurn), rather than after a
// busy program of lower priority on its core has used up its own. A
// search's threads wait often and briefly (for a folder, for the lock, for
// work); on a desktop whose cores all run a build, each wake could cost
// milliseconds, and a keyword search took 1.3 to 1.5 times as long as
// quietly. Neither the thread's priority nor its share of the processor
// changes. A kernel that does not know the request (before 6.12) ignores
// it, and a refusal is ignored here too: nothing depends on it.
void AskForShortTurns();

// The kernel's struct sched_attr, for sched_setattr and sched_getattr, which
// the C library does not declare everywhere.
struct SchedAttr {
  std::uint32_t size, policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
  std::uint32_t utilMin, utilMax;
};

// A mutex that spins a little before it sleeps: the read-ahead's lock is
// held only for moments, by several threads at a high rate, and sleeping on
// it at once costs more than the wait.
class SpinningMutex {
 public:
  SpinningMutex();
  ~SpinningMutex();
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

// A short pause while spinning on another thread's progress.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Looks at done() for up to kSpinTime, pausing in between; true once it
// holds. It never gives the processor away: a thread that yields is put
// behind every other runnable thread of its core for a whole time slice,
// which on a desktop busy with other work (a build, an indexer) costs
// milliseconds, not the microseconds the spin is meant for. Past kSpinTime
// the caller sleeps, and the thread waited for gets the core if it needs it.
inline constexpr auto kSpinTime = std::chrono::microseconds(200);
template <class Done>
bool SpinUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned i = 1;; ++i) {
    if (done()) return true;
    if (i % 16 == 0 && std::chrono::steady_clock::now() > until) return false;
    Pause();
  }
}

// The reader threads: each runs the body it is started with; one that has
// nothing to do sleeps (with the lock held when it goes to sleep) until it
// is woken or a moment has passed. A reader that is not wanted any more
// retires: its body returns, and it is joined with the others.
class ReaderThreads {
 public:
  // Start and GrowTo with the lock held, never after Join has begun.
  template <class Body>
  void Start(unsigned count, Body body) {
    GrowTo(count, body);
  }
  template <class Body>
  void GrowTo(std::size_t count, Body body) {
    for (; running_ < count; ++running_) threads_.emplace_back(body);
  }
  // The readers running (not retired); with the lock held.
  std::size_t size() const { return running_; }
  // The calling reader retires; with the lock held, its body returns at once.
  bool Retire() {
    if (running_ == 0) return false;
    --running_;
    return true;
  }
  // Wakes them all and waits for them to end (their bodies must see why).
  void Join();

  // With the lock held.
  void Sleep(std::unique_lock<SpinningMutex>& lock);
  bool AnySleeping() const { return sleeping_ > 0; }
  std::size_t sleeping() const { return sleeping_; }
  void WakeOne() { work_.notify_one(); }
  void WakeAll() { work_.notify_all(); }

 private:
  std::condition_variable_any work_;
  std::size_t sleeping_ = 0;  // under the lock
  std::size_t running_ = 0;   // under the lock
  std::vector<std::thread> threads_;
};

}  // namespace search
