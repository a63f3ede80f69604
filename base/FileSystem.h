// File-system operations the logic relies on: folder handles, a move that
// never replaces, deletion of a file, local time of a file time (folders are
// read through base/FolderReader.h). All names
// and paths here are exact on-disk bytes unless a function says otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/FolderReader.h"

namespace fsys {

class SystemCalls;

// What a folder is, whatever path leads to it: its device and inode.
struct FolderId {
  std::uint64_t dev = 0;  // major and minor, as the kernel combines them
  std::uint64_t ino = 0;
  friend bool operator==(const FolderId&, const FolderId&) = default;
};

// An open folder handle (O_DIRECTORY, opened for reading). Move-only; closes
// itself.
class DirHandle {
 public:
  DirHandle() = default;
  explicit DirHandle(int fd) : fd_(fd) {}
  ~DirHandle();
  DirHandle(DirHandle&& o) noexcept : fd_(o.release()) {}
  DirHandle& operator=(DirHandle&& o) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;

  // An absolute or relative path; invalid when it is no readable folder.
  static DirHandle Open(const std::string& diskPath);
  // A sub-folder by its name, relative to this handle, never following a
  // symbolic link; invalid on failure (also for a name holding "/"). Opening
  // folder after folder this way reaches paths of any depth and length.
  DirHandle OpenChild(std::string_view diskName) const;
  // The folder at an absolute or relative path, opened only to act in (to
  // move and delete entries relative to it, not to read it), and kept only
  // when it is the folder `id` names; invalid when it cannot be opened or is
  // another folder now. The path is followed like any path, links included:
  // what counts is the folder it leads to at this moment.
  static DirHandle OpenVerified(const std::string& diskPath, const FolderId& id);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_ = -1;
};

// The identity of the folder behind an open handle (one fstat, through the
// layer of system calls); nothing when it cannot be read.
std::optional<FolderId> IdentityOf(int fd);

// Opens the folders of a run of operations, one run of the same folder at a
// time: consecutive calls for one folder share one handle (one open and one
// check per run), and a call for another folder closes it and opens that
// one. Each folder is opened from its path and checked against the identity
// it had when it was listed, so that the operations land in exactly that
// folder even when any folder on its path has been swapped since.
class FolderRun {
 public:
  // The handle of the folder at diskPath while it is the folder `id` names;
  // nullptr when it cannot be opened, is another folder now, or `id` is
  // nothing (a folder whose identity was never recorded). A failure holds for
  // the rest of the run as well.
  const DirHandle* Enter(std::string_view diskPath, const std::optional<FolderId>& id);
  // Forgets the run: the next Enter opens again.
  void Reset();

 private:
  bool entered_ = false;
  std::string path_;
  std::optional<FolderId> id_;
  DirHandle handle_;
};

// Moves oldPath to newPath; never replaces an entry that exists under
// newPath, also on file systems that refuse the kernel's no-replace rename
// (there a file is linked under the new name and unlinked under the old one,
// or the new name is first reserved by creating it exclusively and the entry
// is then renamed onto its own reservation). A symbolic link is moved itself.
// Success or failure only.
bool MoveNoReplace(const std::string& oldPath, const std::string& newPath);

// The same, for the entries oldName and newName (names without "/") of the
// folder behind a handle: every step, fallbacks included, acts relative to
// that handle, so no change of the folder's path can redirect it.
bool MoveNoReplaceAt(const DirHandle& folder, const std::string& oldName, const std::string& newName);

// Deletes a file for good; fails for a folder; a symbolic link is removed,
// not its target.
bool DeleteFile(const std::string& path);
// The same for the entry `name` (without "/") of the folder behind a handle.
bool DeleteFileAt(const DirHandle& folder, const std::string& name);

// Local calendar date and time of a file time, with the time-zone and
// daylight-saving offset in force at that time (not the one in force now).
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
LocalTime ToLocalTime(FileTime t);

// What an entry is, whatever name it carries now: its device (major and
// minor, as the kernel combines them) and inode, and its birth time where the
// file system keeps one (else 0), so that an inode number freed and given to
// a new entry does not pass for the old one.
struct EntryId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  FileTime born;
  friend bool operator==(const EntryId&, const EntryId&) = default;
};

// The identity of the entry at path, relative to the folder handle dirFd
// (AT_FDCWD: relative to the working folder, or absolute). The entry itself
// counts: a symbolic link is not followed. Nothing when it cannot be read.
std::optional<EntryId> EntryIdentity(int dirFd, const std::string& path);

}  // namespace fsys
