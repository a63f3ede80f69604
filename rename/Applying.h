// Applying renames ("执行"): every row's entry is moved to the row's new name
// inside the row's own folder, and the row gets "OK" or "ERROR". A move never
// replaces an entry that exists already, and a new name can never lead out
// of the folder. The move happens in the very folder the row was listed in:
// the folder is opened from its path and checked against the identity the
// walk recorded, and the move is made relative to that handle, so a folder
// swapped (for a link or another folder) anywhere on the path gives "ERROR"
// instead of a move somewhere else.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileSystem.h"
#include "results/BatchJob.h"
#include "results/BatchRun.h"
#include "results/ResultRows.h"
#include "results/RunRecord.h"

namespace renaming {

// True when newName (code page 936) names an entry of the folder it is joined
// to: not empty, not "." or "..", without "/" and without a NUL byte. "\" is
// an ordinary character.
bool StaysInFolder(std::string_view newName);

// The move of one row after another. Reuses the name buffers across rows, so
// that a long run makes no allocation for the names beyond their growth.
class RowMover {
 public:
  // Takes the names of one move; false when they can give none, before any
  // call to the file system.
  bool Prepare(std::optional<std::string_view> diskOldName, std::string_view newName);
  // The prepared move inside the folder behind `folder`, if there is one.
  // When recording, the identity of the entry about to be moved is read
  // first, relative to the same handle.
  bool Move(const fsys::DirHandle* folder);

  // Reads, before each move, the identity of the entry about to be moved,
  // for Remember.
  void RecordInto(results::RunRecord* record) { record_ = record; }
  // Adds the last move, which succeeded, to the record.
  void Remember(std::size_t row, std::string_view diskFolder, const std::optional<fsys::FolderId>& folderId);

 private:
  std::string oldName_;
  std::string newName_;
  results::RunRecord* record_ = nullptr;
  std::optional<fsys::EntryId> moved_;
};

// Applying as the steps of a batch on a worker thread: step i, for rows 0
// to Count()-1 taken once in list order whatever their check marks, moves
// the row's DiskName to its NewName (converted strictly to the on-disk
// encoding) inside the row's verified folder with fsys::MoveNoReplaceAt
// (consecutive rows of one folder sharing its handle, fsys::FolderRun) and
// gives Status::Error, with no call to the file system, when there is no
// exact old name or the new name does not stay in the folder or has no
// exact on-disk form; Status::Error when the folder cannot be opened or is
// another folder now; otherwise Status::Ok exactly when the move succeeded.
// No temporary names, no reordering, nothing undone. The rows are only read,
// and the status is for the window to write. The rows must outlive the
// steps and stay as they are while they run.
class ApplySteps final : public results::BatchSteps {
 public:
  // With a record, it is forgotten now and then holds every move that gave
  // Status::Ok, with the identity the entry had right before it was moved,
  // read relative to the same folder handle (rename/Undo.h). It is written
  // on the worker's thread and may be read once the batch has ended.
  explicit ApplySteps(const results::RowStore& rows, results::RunRecord* record = nullptr);
  std::size_t Count() const override { return rows_.size(); }
  results::Status Run(std::size_t i) override;
  results::FolderRef Where(std::size_t i) const override { return rows_.FolderOf(i); }

 private:
  const results::RowStore& rows_;
  results::RunRecord* record_;
  RowMover mover_;
  fsys::FolderRun folders_;
  std::string scratch_;  // an edited name's on-disk form, while it is used
};

// "执行" as a job: the run forgets the one before when the job is made, step
// i gives row i its status, and the record of the moves made (its own while
// the batch runs) becomes the rows' last run at the end, also after a stop.
class ApplyJob final : public results::BatchJob {
 public:
  explicit ApplyJob(results::RowStore& rows);
  std::string_view Verb() const override { return "\xD6\xB4\xD0\xD0"; }  // "执行"
  results::BatchSteps& Steps() override { return steps_; }
  std::vector<std::size_t> Finish(results::RowStore& rows) override;

 protected:
  std::optional<std::size_t> RowOf(std::size_t step) const override { return step; }

 private:
  results::RunRecord record_;
  ApplySteps steps_;
};

}  // namespace renaming
