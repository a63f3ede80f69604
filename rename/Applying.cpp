#include "rename/Applying.h"

#include "app/Cp936.h"
#include "app/FileSystem.h"

namespace renaming {

namespace {

// Reuses the name buffer across rows, so that a long run makes no
// allocation for the names beyond their growth.
class Mover {
 public:
  bool Run(const fsys::DirHandle* folder, std::optional<std::string_view> diskOldName,
           std::string_view newName) {
    if (!folder || !diskOldName || !StaysInFolder(newName)) return false;
    const std::optional<std::string> diskNewName = cp936::ToDisk(newName);
    if (!diskNewName) return false;
    oldName_.assign(*diskOldName);
    return fsys::MoveNoReplaceAt(*folder, oldName_, *diskNewName);
  }

 private:
  std::string oldName_;
};

}  // namespace

bool StaysInFolder(std::string_view newName) {
  if (newName.empty() || newName == "." || newName == "..") return false;
  // Neither byte is ever the second byte of a two-byte character.
  return newName.find('/') == std::string_view::npos && newName.find('\0') == std::string_view::npos;
}

bool RenameEntry(const fsys::DirHandle* folder, std::optional<std::string_view> diskOldName,
                 std::string_view newName) {
  return Mover().Run(folder, diskOldName, newName);
}

bool RenameEntry(std::string_view diskFolder, const std::optional<fsys::FolderId>& folderId,
                 std::optional<std::string_view> diskOldName, std::string_view newName) {
  fsys::FolderRun run;
  return Mover().Run(run.Enter(diskFolder, folderId), diskOldName, newName);
}

void Apply(ApplyRows& rows) {
  Mover mover;
  fsys::FolderRun folders;
  const std::size_t n = rows.Count();
  for (std::size_t row = 0; row < n; ++row) {
    const fsys::DirHandle* folder = folders.Enter(rows.DiskFolder(row), rows.FolderIdentity(row));
    const bool ok = mover.Run(folder, rows.DiskName(row), rows.NewName(row));
    rows.SetStatus(row, ok ? kStatusOk : kStatusError);
  }
}

}  // namespace renaming
