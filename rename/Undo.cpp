#include "rename/Undo.h"

namespace renaming {

bool UndoMover::Run(const results::RunRecord::Move& move) {
  if (!move.entry) return false;
  const fsys::DirHandle* folder = folders_.Enter(move.folder, move.folderId);
  if (!folder) return false;
  from_.assign(move.newName);
  to_.assign(move.oldName);
  const std::optional<fsys::EntryId> now = fsys::EntryIdentity(folder->fd(), from_);
  if (!now || *now != *move.entry) return false;
  return fsys::MoveNoReplaceAt(*folder, from_, to_);
}

void Undo(results::RunRecord& record, ApplyRows& rows) {
  UndoMover mover;
  const std::size_t count = rows.Count();
  for (std::size_t i = record.size(); i-- > 0;) {
    const results::RunRecord::Move move = record[i];
    if (move.row >= count) continue;
    rows.SetStatus(move.row, mover.Run(move) ? results::Status::Undone : results::Status::Error);
  }
  record.Clear();
}

}  // namespace renaming
