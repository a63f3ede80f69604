// A batch as a job of its own: the steps it runs on the batch worker
// (results/BatchRun.h), the row each step is for, and what its statuses and
// its end do to the rows. The window only runs it and hands it what the
// worker gives; the job keeps whatever the batch needs until its end (the
// record of "执行", the moves the undo could not make, the rows whose entry
// was deleted).
//
// Typical use by the window:
//
//   job = std::make_unique<renaming::ApplyJob>(rows);
//   batch = std::make_unique<results::BatchRun>(job->Steps(), notify);
//   ...  statuses: if (auto changed = job->Write(rows, first, statuses)) repaint(*changed);
//   ...  end:      batch.reset(); removeFromList(job->Finish(rows)); job.reset();
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "results/BatchRun.h"
#include "results/ResultRows.h"

namespace results {

class BatchJob {
 public:
  virtual ~BatchJob() = default;

  // What the status bar says is being done, code page 936 ("执行", "删除",
  // "撤销").
  virtual std::string_view Verb() const = 0;
  // The steps; they live as long as the job.
  virtual BatchSteps& Steps() = 0;

  // UI thread: the statuses of steps first, first + 1, ... come into the
  // rows (and are counted); the lowest and highest row changed, if any.
  std::optional<std::pair<std::size_t, std::size_t>> Write(RowStore& rows, std::size_t first,
                                                           std::span<const Status> statuses);
  // UI thread, once the batch has ended and every status is written: what
  // the job leaves in the rows. Gives the positions (ascending) of the rows
  // that are to leave the list.
  virtual std::vector<std::size_t> Finish(RowStore& rows) = 0;

  // The statuses written so far: "ERROR" and the others.
  std::size_t errors() const { return errors_; }
  std::size_t succeeded() const { return succeeded_; }

 protected:
  // The row step i is for; nothing when its status goes into no row.
  virtual std::optional<std::size_t> RowOf(std::size_t step) const = 0;
  // A step has given its status (after it is counted and written).
  virtual void Gave(std::size_t /*step*/, Status /*status*/) {}

 private:
  std::size_t errors_ = 0;
  std::size_t succeeded_ = 0;
};

// Runs a job's steps in order on the calling thread, writes each status
// right after its step, and finishes the job: what the window does with a
// batch on its worker, without the worker. Gives what Finish gives.
std::vector<std::size_t> RunJobInOrder(BatchJob& job, RowStore& rows);

}  // namespace results
