// Long work over rows on a worker thread: a batch is a list of steps, one per
// row, carried out one at a time and in order on a thread of its own, each
// giving a status. The statuses travel to the UI thread in chunks through the
// same kind of bounded queue as a search's rows (handoff::Queue): the worker
// starts a new chunk when the current one holds batchSteps statuses or, at
// the start of a step, when flushAfter has passed since the last hand-over
// or the step before took slowStep or longer, so the list follows the work
// closely, and on a slow file system (a share, where every step is a round
// trip) each status is shown as it is given and the step under way is shown
// while it runs. Each chunk also says how far the batch is and in which folder the
// step now under way works, for the status bar.
//
// A step works on rows that nobody changes while the batch runs: the window
// holds off every input that would change rows, and writes only what the
// status writer gives it.
//
// Typical use by the window:
//
//   batch = std::make_unique<results::BatchRun>(std::move(steps),
//       [this] { QMetaObject::invokeMethod(this, [this] { DrainBatch(); }, Qt::QueuedConnection); });
//   batch->Start();
//   ...
//   void DrainBatch() { if (batch && batch->Drain(events)) batch.reset(); }
//   // closing: batch->Stop();
//   //          if (batch->DrainUntilFinished(events, deadline)) batch.reset();
//   //          (else a step waits on a share: the process ends without it)
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "base/HandOff.h"
#include "results/ResultRows.h"

namespace results {

// The steps of one batch.
class BatchSteps {
 public:
  virtual ~BatchSteps() = default;
  // The number of steps; asked once, by BatchRun::Start.
  virtual std::size_t Count() const = 0;
  // Carries out step i and gives its status. Called for i = 0, 1, ... in
  // order, each once, all on one thread (the worker's), so a step may keep
  // state for the next one (an open folder, say).
  virtual Status Run(std::size_t i) = 0;
  // The folder step i works in, for the status bar (null for none). Asked on
  // the same thread as Run, before step i runs.
  virtual FolderRef Where(std::size_t i) const = 0;
  // The batch has ended after `done` steps (fewer than Count() after a
  // stop). On the worker's thread, before the end is handed over, so that
  // what it leaves may be read once the end has been handled.
  virtual void Ended(std::size_t /*done*/) {}
};

// Carries out steps 0 to Count()-1 in order on the calling thread and gives
// each status to write(i, status) right after its step. The plain loop that
// a batch on a worker thread stands in for.
void RunInOrder(BatchSteps& steps, const std::function<void(std::size_t, Status)>& write);

// One item of the stream from the worker to the UI thread.
struct BatchChunk {
  std::size_t first = 0;         // the step of statuses[0]
  std::vector<Status> statuses;  // of steps first, first + 1, ...
  std::size_t done = 0;          // steps carried out so far, these included
  FolderRef where;               // when set: the folder of the step now under way
  bool last = false;             // the batch has ended; nothing follows
};

// The window's handlers, run on the UI thread by Drain in stream order: for
// a chunk first its statuses, then the progress, then the end.
struct BatchEvents {
  // The status writer: the statuses of steps first, first + 1, ...
  std::function<void(std::size_t first, std::span<const Status> statuses)> statuses;
  // done of count steps carried out; where: as in BatchChunk.
  std::function<void(std::size_t done, std::size_t count, const FolderRef& where)> progress;
  // The batch has ended: done == count, or fewer after a stop; the steps not
  // reached were not run and have no status.
  std::function<void(std::size_t done, std::size_t count)> finished;
};

class BatchRun {
 public:
  struct Options {
    std::size_t batchSteps = 4096;             // statuses per chunk at most
    std::size_t queueChunks = 8;               // chunks waiting for the UI thread at most
    std::chrono::milliseconds flushAfter{25};  // a hand-over at least this often while steps are done
    std::chrono::microseconds slowStep{1000};  // a step this long is handed over before the next one
  };

  // notify is called on the worker thread.
  BatchRun(std::unique_ptr<BatchSteps> steps, std::function<void()> notify);
  BatchRun(std::unique_ptr<BatchSteps> steps, std::function<void()> notify, Options options);
  // Steps that another object owns (a BatchJob); they must outlive the run.
  BatchRun(BatchSteps& steps, std::function<void()> notify, Options options);
  // Stops the batch after the current step and waits for the worker; what
  // it still had to hand over is dropped. Drain until finished before, for
  // every status to reach the list.
  ~BatchRun();
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Starts the worker; once.
  void Start();
  // Any thread: no step starts after this; the one under way is completed
  // and its status handed over, then the end.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }
  // True once Stop has been called (any thread).
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }

  // UI thread: handles every chunk queued so far, in order, without
  // waiting. True when this call handled the end (the object may be
  // destroyed once the call has returned; never from inside a handler).
  bool Drain(const BatchEvents& events);
  // UI thread: handles chunks as they come until the end has been handled,
  // waiting for the worker in between.
  void DrainUntilFinished(const BatchEvents& events);
  // The same, waiting for the worker only until deadline (a step blocked on
  // a share that does not answer): true when the end has been handled.
  bool DrainUntilFinished(const BatchEvents& events, std::chrono::steady_clock::time_point deadline);
  // True once the end has been taken for handling (UI thread).
  bool finished() const { return ended_; }
  // True while the worker waits for the UI thread to take the queue.
  bool backedUp() const { return queue_.backedUp(); }
  // The number of steps (known once started).
  std::size_t count() const { return count_; }

 private:
  void Execute();
  void Handle(BatchChunk& chunk, const BatchEvents& events, bool& endHandled);

  std::unique_ptr<BatchSteps> owned_;
  BatchSteps* steps_;
  Options options_;
  handoff::Queue<BatchChunk> queue_;
  std::atomic<bool> stop_{false};
  std::size_t count_ = 0;  // set by Start, before the worker runs
  bool ended_ = false;     // UI thread
  std::thread thread_;
};

}  // namespace results
