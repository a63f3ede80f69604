/*
 * Runs the steps of a batch in a plain loop or on a worker thread that packs their statuses into
 * chunks. Execute fills one chunk at a time and pushes it into queue_; the drain methods take
 * chunks out and Handle turns them into event calls. The end travels as a chunk too, so ended_
 * changes only on the draining side.
 */
#include "results/BatchRun.h"

#include <utility>

namespace results {

void RunInOrder(BatchSteps& steps, const std::function<void(std::size_t, Status)>& write) {
  const std::size_t n = steps.Count();
  for (std::size_t i = 0; i < n; ++i) write(i, steps.Run(i));
  steps.Ended(n);
}

BatchRun::BatchRun(std::unique_ptr<BatchSteps> steps, std::function<void()> notify)
    : BatchRun(std::move(steps), std::move(notify), Options{}) {}

BatchRun::BatchRun(std::unique_ptr<BatchSteps> steps, std::function<void()> notify, Options options)
    : BatchRun(*steps, std::move(notify), options) {
  // Taken over last: the delegated constructor needs *steps while steps still holds it, and the
  // move leaves the object's address unchanged.
  owned_ = std::move(steps);
}

BatchRun::BatchRun(BatchSteps& steps, std::function<void()> notify, Options options)
    : steps_(&steps), options_(options), queue_(options.queueChunks, std::move(notify)) {
  if (options_.batchSteps == 0) options_.batchSteps = 1;
}

BatchRun::~BatchRun() {
  Stop();
  // Frees a worker that waits in Push on a full queue; without it the join could wait forever.
  queue_.Abandon();
  if (thread_.joinable()) thread_.join();
}

void BatchRun::Start() {
  if (thread_.joinable()) return;
  // Set before the thread exists, so the worker and Handle can read it without a lock.
  count_ = steps_->Count();
  thread_ = std::thread([this] { Execute(); });
}

void BatchRun::Execute() {
  using Clock = std::chrono::steady_clock;
  const std::size_t n = count_;
  BatchChunk chunk;
  auto fresh = [&](std::size_t first) {
    chunk = BatchChunk{};
    chunk.first = first;
    chunk.statuses.reserve(options_.batchSteps < 1024 ? options_.batchSteps : 1024);
  };
  // Hands over the chunk; false once nobody drains the stream any more.
  auto push = [&](std::size_t done, bool last) {
    chunk.done = done;
    chunk.last = last;
    if (!last && done < n) chunk.where = steps_->Where(done);
    const bool ok = queue_.Push(std::move(chunk));
    fresh(done);
    return ok;
  };
  fresh(0);
  std::size_t done = 0;
  try {
    // What the first step does is shown at once.
    if (n > 0 && !push(0, false)) return;
    Clock::time_point lastPush = Clock::now();
    bool slow = false;  // the step before took slowStep or longer
    while (done < n && !stop_.load(std::memory_order_relaxed)) {
      Clock::time_point start = Clock::now();
      if (!chunk.statuses.empty() && (slow || start - lastPush >= options_.flushAfter)) {
        if (!push(done, false)) return;
        // Restarting the clock keeps time spent waiting for room in the queue from making the next
        // step count as slow.
        lastPush = start = Clock::now();
      }
      chunk.statuses.push_back(steps_->Run(done));
      slow = Clock::now() - start >= options_.slowStep;
      ++done;
      // With 8 quick steps and batchSteps 4, one chunk leaves here after step 3; steps 4 to 7
      // travel with the end rather than before an empty last chunk.
      if (chunk.statuses.size() >= options_.batchSteps && done < n) {
        if (!push(done, false)) return;
        lastPush = Clock::now();
      }
    }
  } catch (...) {
    // A step that cannot go on (out of memory) ends the batch; what was done
    // is still handed over.
  }
  // An exception leaving the thread function would terminate the program, and the end must be
  // pushed even if Ended throws.
  try {
    steps_->Ended(done);
  } catch (...) {
  }
  push(done, true);
}

void BatchRun::Handle(BatchChunk& chunk, const BatchEvents& events, bool& endHandled) {
  if (!chunk.statuses.empty() && events.statuses) events.statuses(chunk.first, chunk.statuses);
  if (chunk.where && events.progress) events.progress(chunk.done, count_, chunk.where);
  if (chunk.last) {
    // Set before the handler runs, so finished() is already true inside it; endHandled speaks for
    // the current drain call only.
    ended_ = true;
    if (events.finished) events.finished(chunk.done, count_);
    endHandled = true;
  }
}

bool BatchRun::Drain(const BatchEvents& events) {
  bool endHandled = false;
  queue_.Drain([&](BatchChunk& chunk) { Handle(chunk, events, endHandled); });
  return endHandled;
}

void BatchRun::DrainUntilFinished(const BatchEvents& events) {
  DrainUntilFinished(events, std::chrono::steady_clock::time_point::max());
}

bool BatchRun::DrainUntilFinished(const BatchEvents& events, std::chrono::steady_clock::time_point deadline) {
  if (ended_) return true;
  // A worker that was never started sends no end, so there is nothing to wait for.
  if (!thread_.joinable()) return false;
  bool endHandled = false;
  return queue_.DrainUntil([&](BatchChunk& chunk) { Handle(chunk, events, endHandled); },
                           [&] { return ended_; }, deadline);
}

}  // namespace results
