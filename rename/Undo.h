// Taking back the last run of "执行". The run remembers, for every row it
// gave "OK", which entry it moved and from which name to which; the undo
// moves each of those entries back to its old name, newest move first, but
// only while the entry under the new name is still the very one that was
// moved (same device and inode), and never over an entry that carries the
// old name meanwhile. Anything else stays where it is and its row says
// "ERROR". Only the last run is remembered, and only in memory.
#pragma once

#include <string>
#include <string_view>

#include "rename/Applying.h"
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
  bool Run(const results::RunRecord::Move& move);

 private:
  fsys::FolderRun folders_;
  std::string from_;
  std::string to_;
};

// The undo of a run: the moves of the record from the last to the first;
// each row of the record gets results::Status::Undone ("已撤销") or
// results::Status::Error, rows outside
// it keep their status; then the record is forgotten. Rows that the list no
// longer holds (position Count() or beyond) are passed over.
void Undo(results::RunRecord& record, ApplyRows& rows);

// The undo as the steps of a batch on a worker thread: step i takes back the
// move record[size - 1 - i] (the newest first) exactly as Undo does, in the
// move's verified folder with consecutive moves of one folder sharing its
// handle, and gives Status::Undone or Status::Error for the row RowOf(i).
// The steps own the record; the rows are only read (for the folder the
// status bar shows) and must outlive the steps and stay as they are while
// they run.
class UndoSteps final : public results::BatchSteps {
 public:
  UndoSteps(const results::RowStore& rows, results::RunRecord record);
  std::size_t Count() const override { return record_.size(); }
  results::Status Run(std::size_t i) override;
  results::FolderRef Where(std::size_t i) const override;
  // The row whose move step i takes back.
  std::size_t RowOf(std::size_t i) const { return record_[record_.size() - 1 - i].row; }

 private:
  const results::RowStore& rows_;
  results::RunRecord record_;
  UndoMover mover_;
};

}  // namespace renaming
