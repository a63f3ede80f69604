#include "base/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "base/Cp936.h"
#include "base/SystemCalls.h"

namespace fsys {
namespace {

// Refusals of a hard link that say "this file system does not link", after
// which a reservation is tried; anything else (the name exists, no
// permission, ...) is the answer.
bool LinkUnsupported(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EMLINK ||
         err == EXDEV;
}

// Removes the reservation at path (relative to dirFd) again, but only while
// it is still the entry this program made there.
void DropReservation(SystemCalls& sys, int dirFd, const char* path, const Identity& reserved) {
  if (!IdentifyPath(sys, dirFd, path).Same(reserved)) return;
  sys.unlinkat(dirFd, path, reserved.folder ? AT_REMOVEDIR : 0);
}

// Reserves newPath by creating it exclusively (an empty folder for a folder,
// an empty file for anything else), then renames the entry onto it: rename
// replaces an empty folder with a folder and a file with a file, and what it
// replaces here is only the program's own fresh reservation.
bool MoveOntoReservation(SystemCalls& sys, int dirFd, const char* oldPath, const char* newPath, bool folder) {
  Identity reserved;
  if (folder) {
    if (sys.mkdirat(dirFd, newPath, 0700) != 0) return false;
  } else {
    const int fd = sys.openat(dirFd, newPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    sys.close(fd);
  }
  reserved = IdentifyPath(sys, dirFd, newPath);
  if (reserved.known && reserved.folder == folder && sys.renameat(dirFd, oldPath, dirFd, newPath) == 0)
    return true;
  DropReservation(sys, dirFd, newPath, reserved);
  return false;
}

// The move of MoveNoReplace with both paths relative to dirFd.
bool MoveNoReplaceIn(int dirFd, const char* from, const char* to) {
  SystemCalls& sys = Sys();
  if (sys.renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;

  // The file system refuses the no-replace flag.
  const Identity source = IdentifyPath(sys, dirFd, from);
  if (!source.known) return false;
  if (!source.folder) {
    // A hard link never replaces an existing name either.
    if (sys.linkat(dirFd, from, dirFd, to, 0) == 0) {
      if (sys.unlinkat(dirFd, from, 0) == 0) return true;
      sys.unlinkat(dirFd, to, 0);
      return false;
    }
    if (!LinkUnsupported(errno)) return false;
  }
  return MoveOntoReservation(sys, dirFd, from, to, source.folder);
}

bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos;
}

}  // namespace

// ---- DirHandle

DirHandle::~DirHandle() {
  if (fd_ >= 0) Sys().close(fd_);
}

DirHandle& DirHandle::operator=(DirHandle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) Sys().close(fd_);
    fd_ = o.release();
  }
  return *this;
}

DirHandle DirHandle::Open(const std::string& diskPath) {
  return DirHandle(OpenFolder(Sys(), diskPath.c_str()));
}

DirHandle DirHandle::OpenVerified(const std::string& diskPath, const FolderId& id) {
  DirHandle h(Sys().openat(AT_FDCWD, diskPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!h.valid()) return h;
  const std::optional<FolderId> now = IdentityOf(h.fd());
  if (!now || *now != id) return DirHandle();
  return h;
}

DirHandle DirHandle::OpenChild(std::string_view diskName) const {
  if (fd_ < 0 || diskName.empty() || diskName.find('/') != std::string_view::npos) return DirHandle();
  const std::string name(diskName);
  return DirHandle(OpenSubFolder(Sys(), fd_, name.c_str()));
}

std::optional<FolderId> IdentityOf(int fd) {
  const Identity id = IdentifyHandle(Sys(), fd);
  if (!id.known) return std::nullopt;
  return FolderId{(static_cast<std::uint64_t>(id.devMajor) << 32) | id.devMinor, id.ino};
}

// ---- FolderRun

const DirHandle* FolderRun::Enter(std::string_view diskPath, const std::optional<FolderId>& id) {
  if (!entered_ || diskPath != path_ || id != id_) {
    entered_ = true;
    path_.assign(diskPath);
    id_ = id;
    handle_ = id ? DirHandle::OpenVerified(path_, *id) : DirHandle();
  }
  return handle_.valid() ? &handle_ : nullptr;
}

void FolderRun::Reset() {
  entered_ = false;
  path_.clear();
  id_.reset();
  handle_ = DirHandle();
}

// ---- Move, delete, time

bool MoveNoReplace(const std::string& oldPath, const std::string& newPath) {
  return MoveNoReplaceIn(AT_FDCWD, oldPath.c_str(), newPath.c_str());
}

bool MoveNoReplaceAt(const DirHandle& folder, const std::string& oldName, const std::string& newName) {
  if (!folder.valid() || !PlainName(oldName) || !PlainName(newName)) return false;
  return MoveNoReplaceIn(folder.fd(), oldName.c_str(), newName.c_str());
}

bool DeleteFile(const std::string& path) {
  return Sys().unlinkat(AT_FDCWD, path.c_str(), 0) == 0;
}

bool DeleteFileAt(const DirHandle& folder, const std::string& name) {
  if (!folder.valid() || !PlainName(name)) return false;
  return Sys().unlinkat(folder.fd(), name.c_str(), 0) == 0;
}

std::optional<EntryId> EntryIdentity(int dirFd, const std::string& path) {
  struct statx st;
  if (Sys().statx(dirFd, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0)
    return std::nullopt;
  EntryId id{(static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino, {}};
  if (st.stx_mask & STATX_BTIME)
    id.born = {st.stx_btime.tv_sec, static_cast<std::int32_t>(st.stx_btime.tv_nsec)};
  return id;
}

LocalTime ToLocalTime(FileTime t) {
  LocalTime out;
  const std::time_t sec = static_cast<std::time_t>(t.sec);
  struct tm tm;
  if (!::localtime_r(&sec, &tm)) return out;
  // A file time can lie so far from now that its year does not fit an int:
  // it is held at the largest year there is.
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  out.year = static_cast<int>(std::clamp<long long>(year, INT_MIN, INT_MAX));
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.millisecond = t.nsec / 1000000;
  return out;
}

}  // namespace fsys
