/*
 * Carries each status of a batch into its job: Write counts it, stores it in its row if there is
 * one, then calls Gave. RunJobInOrder drives the same path on the calling thread and ends with
 * Finish.
 */
#include "results/BatchJob.h"

#include <algorithm>

namespace results {

std::optional<std::pair<std::size_t, std::size_t>> BatchJob::Write(RowStore& rows, std::size_t first,
                                                                   std::span<const Status> statuses) {
  // Spans the touched rows: rows 7, 3 and 5 give (3, 7), so untouched rows may lie between.
  std::optional<std::pair<std::size_t, std::size_t>> changed;
  for (std::size_t j = 0; j < statuses.size(); ++j) {
    const std::size_t step = first + j;
    ++(statuses[j] == Status::Error ? errors_ : succeeded_);
    // A status with no row, or with a row past the end, is still counted above and passed to Gave
    // below.
    if (const std::optional<std::size_t> row = RowOf(step); row && *row < rows.size()) {
      rows.SetStatus(*row, statuses[j]);
      if (!changed)
        changed.emplace(*row, *row);
      else
        changed = std::make_pair(std::min(changed->first, *row), std::max(changed->second, *row));
    }
    Gave(step, statuses[j]);
  }
  return changed;
}

std::vector<std::size_t> RunJobInOrder(BatchJob& job, RowStore& rows) {
  RunInOrder(job.Steps(),
             [&](std::size_t i, Status s) { job.Write(rows, i, std::span<const Status>(&s, 1)); });
  return job.Finish(rows);
}

}  // namespace results
