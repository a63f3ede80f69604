#include "rename/Undo.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace renaming {
namespace {

// Answers of the file system that say the entry, its folder or its old name
// is not as the record has it: trying again would not help.
bool Changed(int err) {
  return err == 0 || err == ENOENT || err == ENOTDIR || err == EEXIST || err == ENOTEMPTY || err == ELOOP ||
         err == EISDIR;
}

UndoMover::Result Refusal(int err) {
  return Changed(err) ? UndoMover::Result::kRefused : UndoMover::Result::kFailed;
}

}  // namespace

UndoMover::Result UndoMover::Run(const results::RunRecord::Move& move) {
  if (!move.entry) return Result::kRefused;
  // A folder that could not be entered stays so for its run of moves, for
  // the same reason.
  if (!entered_ || move.folder != folder_ || move.folderId != folderId_) {
    entered_ = true;
    folder_.assign(move.folder);
    folderId_ = move.folderId;
    errno = 0;
    folderError_ = folders_.Enter(move.folder, move.folderId) ? 0 : errno;
  }
  const fsys::DirHandle* folder = folders_.Enter(move.folder, move.folderId);
  if (!folder) return Refusal(folderError_);
  from_.assign(move.newName);
  to_.assign(move.oldName);
  errno = 0;
  const std::optional<fsys::EntryId> now = fsys::EntryIdentity(folder->fd(), from_);
  if (!now) return Refusal(errno);
  if (*now != *move.entry) return Result::kRefused;
  errno = 0;
  if (fsys::MoveNoReplaceAt(*folder, from_, to_)) return Result::kUndone;
  return Refusal(errno);
}

results::RunRecord KeptMoves(const results::RunRecord& record, std::vector<std::size_t> failed) {
  std::sort(failed.begin(), failed.end());
  results::RunRecord kept;
  for (std::size_t i : failed) {
    const results::RunRecord::Move m = record[i];
    kept.Add(m.row, m.folder, m.folderId, m.oldName, m.newName, m.entry);
  }
  return kept;
}

UndoSteps::UndoSteps(const results::RowStore& rows, results::RunRecord record, results::RunRecord* kept)
    : rows_(rows), record_(std::move(record)), kept_(kept) {}

results::Status UndoSteps::Run(std::size_t i) {
  const std::size_t at = record_.size() - 1 - i;
  const UndoMover::Result r = mover_.Run(record_[at]);
  if (r == UndoMover::Result::kFailed) failed_.push_back(at);
  return r == UndoMover::Result::kUndone ? results::Status::Undone : results::Status::Error;
}

void UndoSteps::Ended(std::size_t done) {
  if (!kept_) return;
  // The moves not reached (after a stop) are still to be taken back.
  for (std::size_t i = done; i < record_.size(); ++i) failed_.push_back(record_.size() - 1 - i);
  *kept_ = KeptMoves(record_, failed_);
}

results::FolderRef UndoSteps::Where(std::size_t i) const {
  const std::size_t row = RowOf(i);
  return row < rows_.size() ? rows_.FolderOf(row) : nullptr;
}

namespace {

results::RunRecord TakeLastRun(results::RowStore& rows) {
  results::RunRecord record = std::move(rows.LastRun());
  rows.LastRun().Clear();
  return record;
}

}  // namespace

UndoJob::UndoJob(results::RowStore& rows) : steps_(rows, TakeLastRun(rows), &kept_) {}

std::vector<std::size_t> UndoJob::Finish(results::RowStore& rows) {
  rows.LastRun() = std::move(kept_);
  kept_.Clear();
  return {};
}

}  // namespace renaming
