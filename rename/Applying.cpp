#include "rename/Applying.h"

#include "base/Cp936.h"
#include "base/FileSystem.h"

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
    return fsys::MoveNoReplace(oldPath_, newPath_);
  }

 private:
  std::string oldPath_;
  std::string newPath_;
};

}  // namespace

bool StaysInFolder(std::string_view newName) {
  if (newName.empty() || newName == "." || newName == "..") return false;
  // Neither byte is ever the second byte of a two-byte character.
  return newName.find('/') == std::string_view::npos && newName.find('\0') == std::string_view::npos;
}

void Apply(ApplyRows& rows) {
  Mover mover;
  const std::size_t n = rows.Count();
  for (std::size_t row = 0; row < n; ++row) {
    const bool ok = mover.Run(rows.DiskFolder(row), rows.DiskName(row), rows.NewName(row));
    rows.SetStatus(row, ok ? results::Status::Ok : results::Status::Error);
  }
}

}  // namespace renaming
