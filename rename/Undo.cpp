/*
 * Takes back recorded moves, either in one call over the rows (Undo) or step by step for a batch
 * (UndoSteps). Both walk the record from its end and leave the checks and the move to
 * UndoMover::Run.
 */
#include "rename/Undo.h"

#include <utility>

namespace renaming {

bool UndoMover::Run(const results::RunRecord::Move& move) {
  if (!move.entry) return false;
  const fsys::DirHandle* folder = folders_.Enter(move.folder, move.folderId);
  if (!folder) return false;
  from_.assign(move.newName);
  to_.assign(move.oldName);
  // Read through the same folder handle as the move below, so both concern the same folder even if
  // its path is swapped meanwhile.
  const std::optional<fsys::EntryId> now = fsys::EntryIdentity(folder->fd(), from_);
  if (!now || *now != *move.entry) return false;
  return fsys::MoveNoReplaceAt(*folder, from_, to_);
}

void Undo(results::RunRecord& record, ApplyRows& rows) {
  UndoMover mover;
  const std::size_t count = rows.Count();
  // Newest first frees names in turn: after b to c and then a to b, b must return to a before c
  // can become b.
  for (std::size_t i = record.size(); i-- > 0;) {
    const results::RunRecord::Move move = record[i];
    if (move.row >= count) continue;
    rows.SetStatus(move.row, mover.Run(move) ? results::Status::Undone : results::Status::Error);
  }
  record.Clear();
}

UndoSteps::UndoSteps(const results::RowStore& rows, results::RunRecord record)
    : rows_(rows), record_(std::move(record)) {}

results::Status UndoSteps::Run(std::size_t i) {
  return mover_.Run(record_[record_.size() - 1 - i]) ? results::Status::Undone : results::Status::Error;
}

results::FolderRef UndoSteps::Where(std::size_t i) const {
  const std::size_t row = RowOf(i);
  return row < rows_.size() ? rows_.FolderOf(row) : nullptr;
}

}  // namespace renaming
