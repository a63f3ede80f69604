#include "rename/Applying.h"

#include <fcntl.h>

#include "app/Cp936.h"
#include "app/FileSystem.h"
#include "results/RunRecord.h"

namespace renaming {

namespace {

// Reuses two path buffers across rows, so that a long run makes no
// allocation for the paths beyond their growth.
class Mover {
 public:
  bool Run(std::string_view diskFolder, std::optional<std::string_view> diskOldName,
           std::string_view newName) {
    if (!diskOldName || !StaysInFolder(newName)) return false;
    const std::optional<std::string> diskNewName = cp936::ToDisk(newName);
    if (!diskNewName) return false;
    oldPath_.assign(diskFolder).append(*diskOldName);
    newPath_.assign(diskFolder).append(*diskNewName);
    if (record_) moved_ = fsys::EntryIdentity(AT_FDCWD, oldPath_);
    return fsys::MoveNoReplace(oldPath_, newPath_);
  }

  // Reads, before each move, the identity of the entry about to be moved.
  void RecordInto(results::RunRecord* record) { record_ = record; }
  // The last successful move into the record.
  void Remember(std::size_t row, std::string_view diskFolder) {
    const std::string_view folder(oldPath_.data(), diskFolder.size());
    record_->Add(row, folder, std::string_view(oldPath_).substr(folder.size()),
                 std::string_view(newPath_).substr(folder.size()), moved_);
  }

 private:
  std::string oldPath_;
  std::string newPath_;
  results::RunRecord* record_ = nullptr;
  std::optional<fsys::EntryId> moved_;
};

}  // namespace

bool StaysInFolder(std::string_view newName) {
  if (newName.empty() || newName == "." || newName == "..") return false;
  // Neither byte is ever the second byte of a two-byte character.
  return newName.find('/') == std::string_view::npos && newName.find('\0') == std::string_view::npos;
}

bool RenameEntry(std::string_view diskFolder, std::optional<std::string_view> diskOldName,
                 std::string_view newName) {
  return Mover().Run(diskFolder, diskOldName, newName);
}

void Apply(ApplyRows& rows, results::RunRecord* record) {
  Mover mover;
  if (record) {
    record->Clear();
    mover.RecordInto(record);
  }
  const std::size_t n = rows.Count();
  for (std::size_t row = 0; row < n; ++row) {
    const std::string_view folder = rows.DiskFolder(row);
    const bool ok = mover.Run(folder, rows.DiskName(row), rows.NewName(row));
    if (ok && record) mover.Remember(row, folder);
    rows.SetStatus(row, ok ? kStatusOk : kStatusError);
  }
}

}  // namespace renaming
