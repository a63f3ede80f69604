// Taking back the last run of "执行". The run remembers, for every row it
// gave "OK", which entry it moved and from which name to which; the undo
// moves each of those entries back to its old name, newest move first, but
// only while the entry under the new name is still the very one that was
// moved (same device and inode), and never over an entry that carries the
// old name meanwhile. Anything else stays where it is and its row says
// "ERROR". Only the last run is remembered, and only in memory. A move back
// that the file system failed (an I/O error, a share gone or not answering,
// no permission) rather than refused because the entry or its old name had
// changed stays in the record, so that "撤销修改" can try it again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/FileSystem.h"
#include "results/BatchJob.h"
#include "results/BatchRun.h"
#include "results/RunRecord.h"

namespace renaming {

// One move back: newName to oldName with the no-replace move that applying
// uses, inside the very folder the row was listed in (opened from its path
// and checked against its recorded identity, the move relative to that
// handle), when the entry now under newName is `entry`. False, with nothing
// changed, when the folder is gone or another one, the entry is unknown,
// gone or another one, or oldName is taken. Consecutive moves in one folder
// share its handle; the name buffers are kept across calls.
class UndoMover {
 public:
  enum class Result {
    kUndone,   // moved back
    kRefused,  // the folder, the entry or its old name is not as recorded: left alone for good
    kFailed,   // the file system failed: worth another try
  };
  Result Run(const results::RunRecord::Move& move);

 private:
  // Why the folder of the current run could not be entered (0: it is
  // another folder now, or was entered).
  int folderError_ = 0;
  bool entered_ = false;
  std::string folder_;
  std::optional<fsys::FolderId> folderId_;
  fsys::FolderRun folders_;
  std::string from_;
  std::string to_;
};

// The moves of `record` at positions `failed` (in any order), in the
// record's order.
results::RunRecord KeptMoves(const results::RunRecord& record, std::vector<std::size_t> failed);

// The undo as the steps of a batch on a worker thread: step i takes back the
// move record[size - 1 - i] (the newest first) with UndoMover, in the move's
// verified folder with consecutive moves of one folder sharing its handle,
// and gives Status::Undone ("已撤销") or Status::Error for the row RowOf(i);
// rows outside the record keep their status, and rows that the list no
// longer holds are passed over by the job.
// The steps own the record; the rows are only read (for the folder the
// status bar shows) and must outlive the steps and stay as they are while
// they run.
class UndoSteps final : public results::BatchSteps {
 public:
  // kept, when given, receives at the end of the batch the moves that the
  // file system failed, in the record's order (and those not reached after
  // a stop); it may be read once the batch has ended.
  UndoSteps(const results::RowStore& rows, results::RunRecord record, results::RunRecord* kept = nullptr);
  std::size_t Count() const override { return record_.size(); }
  results::Status Run(std::size_t i) override;
  results::FolderRef Where(std::size_t i) const override;
  void Ended(std::size_t done) override;
  // The row whose move step i takes back.
  std::size_t RowOf(std::size_t i) const { return record_[record_.size() - 1 - i].row; }

 private:
  const results::RowStore& rows_;
  results::RunRecord record_;
  results::RunRecord* kept_;
  std::vector<std::size_t> failed_;  // positions in record_
  UndoMover mover_;
};

// "撤销修改" as a job: it takes the rows' last run when it is made (the rows
// have none while it runs), step i gives the row of the move it takes back
// its status, and at the end the moves that the file system failed become
// the rows' last run, for another try.
class UndoJob final : public results::BatchJob {
 public:
  explicit UndoJob(results::RowStore& rows);
  std::string_view Verb() const override { return "\xB3\xB7\xCF\xFA"; }  // "撤销"
  results::BatchSteps& Steps() override { return steps_; }
  std::vector<std::size_t> Finish(results::RowStore& rows) override;

 protected:
  std::optional<std::size_t> RowOf(std::size_t step) const override { return steps_.RowOf(step); }

 private:
  results::RunRecord kept_;
  UndoSteps steps_;
};

}  // namespace renaming
