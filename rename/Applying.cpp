#include "rename/Applying.h"

#include "app/Cp936.h"
#include "app/FileSystem.h"

namespace renaming {

bool RowMover::Run(std::string_view diskFolder, std::optional<std::string_view> diskOldName,
                   std::string_view newName) {
  if (!diskOldName || !StaysInFolder(newName)) return false;
  const std::optional<std::string> diskNewName = cp936::ToDisk(newName);
  if (!diskNewName) return false;
  oldPath_.assign(diskFolder).append(*diskOldName);
  newPath_.assign(diskFolder).append(*diskNewName);
  return fsys::MoveNoReplace(oldPath_, newPath_);
}

bool StaysInFolder(std::string_view newName) {
  if (newName.empty() || newName == "." || newName == "..") return false;
  // Neither byte is ever the second byte of a two-byte character.
  return newName.find('/') == std::string_view::npos && newName.find('\0') == std::string_view::npos;
}

bool RenameEntry(std::string_view diskFolder, std::optional<std::string_view> diskOldName,
                 std::string_view newName) {
  return RowMover().Run(diskFolder, diskOldName, newName);
}

void Apply(ApplyRows& rows) {
  RowMover mover;
  const std::size_t n = rows.Count();
  for (std::size_t row = 0; row < n; ++row) {
    const bool ok = mover.Run(rows.DiskFolder(row), rows.DiskName(row), rows.NewName(row));
    rows.SetStatus(row, ok ? kStatusOk : kStatusError);
  }
}

results::Status ApplySteps::Run(std::size_t i) {
  const bool ok = mover_.Run(rows_.Folder(i).disk, rows_.DiskName(i, scratch_), rows_.NewName(i));
  return ok ? results::Status::Ok : results::Status::Error;
}

}  // namespace renaming
