/*
 * Carries out a batch of renames one row at a time. ApplySteps::Run has RowMover check and convert
 * the names, enters the row's folder, moves the entry and records it only after success. Prepare,
 * Move and Remember depend on that order, since each uses what the one before left in the mover's
 * members.
 */
#include "rename/Applying.h"

#include "base/Cp936.h"
#include "base/FileSystem.h"
#include "results/RunRecord.h"

namespace renaming {

bool RowMover::Prepare(std::optional<std::string_view> diskOldName, std::string_view newName) {
  if (!diskOldName || !StaysInFolder(newName)) return false;
  std::optional<std::string> diskNewName = cp936::ToDisk(newName);
  if (!diskNewName) return false;
  newName_ = std::move(*diskNewName);
  oldName_.assign(*diskOldName);
  return true;
}

bool RowMover::Move(const fsys::DirHandle* folder) {
  if (!folder) return false;
  // Read before the move, because afterwards oldName_ no longer leads to the entry.
  if (record_) moved_ = fsys::EntryIdentity(folder->fd(), oldName_);
  return fsys::MoveNoReplaceAt(*folder, oldName_, newName_);
}

void RowMover::Remember(std::size_t row, std::string_view diskFolder,
                        const std::optional<fsys::FolderId>& folderId) {
  record_->Add(row, diskFolder, folderId, oldName_, newName_, moved_);
}

bool StaysInFolder(std::string_view newName) {
  if (newName.empty() || newName == "." || newName == "..") return false;
  // Neither byte is ever the second byte of a two-byte character.
  return newName.find('/') == std::string_view::npos && newName.find('\0') == std::string_view::npos;
}

ApplySteps::ApplySteps(const results::RowStore& rows, results::RunRecord* record)
    : rows_(rows), record_(record) {
  if (record_) {
    record_->Clear();
    mover_.RecordInto(record_);
  }
}

results::Status ApplySteps::Run(std::size_t i) {
  // The folder is opened only for a row that can give a move.
  const results::FolderInfo& f = rows_.Folder(i);
  const bool ok = mover_.Prepare(rows_.DiskName(i, scratch_), rows_.NewName(i)) &&
                  mover_.Move(folders_.Enter(f.disk, f.id));
  if (ok && record_) mover_.Remember(i, f.disk, f.id);
  return ok ? results::Status::Ok : results::Status::Error;
}

// The comma expression empties the rows' last run before the steps exist. record_ is declared
// ahead of steps_, so it is already constructed when ApplySteps clears it.
ApplyJob::ApplyJob(results::RowStore& rows) : steps_((rows.LastRun().Clear(), rows), &record_) {}

std::vector<std::size_t> ApplyJob::Finish(results::RowStore& rows) {
  rows.LastRun() = std::move(record_);
  // Moving from record_ need not leave it empty.
  record_.Clear();
  return {};
}

}  // namespace renaming
