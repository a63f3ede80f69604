#include "app/FileSystem.h"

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

#include "app/Cp936.h"
#include "app/SystemCalls.h"

namespace fsys {
namespace {

const std::string kDot = ".";
const std::string kDotDot = "..";

constexpr std::size_t kDirBufferSize = 32 * 1024;
constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool IsAscii(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
  return true;
}

// Type, inode and device of a path itself (a symbolic link is not followed).
struct Identity {
  bool ok = false;
  bool folder = false;
  std::uint64_t ino = 0;
  std::uint32_t devMajor = 0, devMinor = 0;
  bool Same(const Identity& o) const {
    return ok && o.ok && ino == o.ino && devMajor == o.devMajor && devMinor == o.devMinor;
  }
};

Identity Identify(SystemCalls& sys, int dirFd, const char* path) {
  struct statx st;
  Identity id;
  if (sys.statx(dirFd, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &st) != 0) return id;
  id.ok = true;
  id.folder = S_ISDIR(st.stx_mode);
  id.ino = st.stx_ino;
  id.devMajor = st.stx_dev_major;
  id.devMinor = st.stx_dev_minor;
  return id;
}

// Refusals of a hard link that say "this file system does not link", after
// which a reservation is tried; anything else (the name exists, no
// permission, ...) is the answer.
bool LinkUnsupported(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOTSUP || err == ENOSYS || err == EMLINK ||
         err == EXDEV;
}

// Removes the reservation at path again, but only while it is still the
// entry this program made there.
void DropReservation(SystemCalls& sys, const char* path, const Identity& reserved) {
  if (!Identify(sys, AT_FDCWD, path).Same(reserved)) return;
  sys.unlinkat(AT_FDCWD, path, reserved.folder ? AT_REMOVEDIR : 0);
}

// Reserves newPath by creating it exclusively (an empty folder for a folder,
// an empty file for anything else), then renames the entry onto it: rename
// replaces an empty folder with a folder and a file with a file, and what it
// replaces here is only the program's own fresh reservation.
bool MoveOntoReservation(SystemCalls& sys, const char* oldPath, const char* newPath, bool folder) {
  Identity reserved;
  if (folder) {
    if (sys.mkdirat(AT_FDCWD, newPath, 0700) != 0) return false;
  } else {
    const int fd = sys.openat(AT_FDCWD, newPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    sys.close(fd);
  }
  reserved = Identify(sys, AT_FDCWD, newPath);
  if (reserved.ok && reserved.folder == folder && sys.renameat(AT_FDCWD, oldPath, AT_FDCWD, newPath) == 0)
    return true;
  DropReservation(sys, newPath, reserved);
  return false;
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
  return DirHandle(Sys().openat(AT_FDCWD, diskPath.c_str(), kDirOpenFlags, 0));
}

DirHandle DirHandle::OpenChild(std::string_view diskName) const {
  if (fd_ < 0 || diskName.empty() || diskName.find('/') != std::string_view::npos) return DirHandle();
  const std::string name(diskName);
  return DirHandle(Sys().openat(fd_, name.c_str(), kDirOpenFlags | O_NOFOLLOW, 0));
}

// ---- Entry

std::int64_t Entry::size() const {
  if (!fetched_) Fetch();
  return size_;
}

FileTime Entry::lastWriteTime() const {
  if (!fetched_) Fetch();
  return mtime_;
}

void Entry::Fetch() const {
  fetched_ = true;
  size_ = 0;
  mtime_ = {};
  if (!sys_ || dirFd_ < 0) return;
  struct statx st;
  const char* path = dots_ ? "." : diskName_.c_str();
  if (sys_->statx(dirFd_, path, AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME, &st) != 0) return;
  if (!isFolder() && (st.stx_mask & STATX_SIZE)) size_ = static_cast<std::int64_t>(st.stx_size);
  if (st.stx_mask & STATX_MTIME)
    mtime_ = {st.stx_mtime.tv_sec, static_cast<std::int32_t>(st.stx_mtime.tv_nsec)};
}

// ---- Enumeration

struct Enumeration::State {
  SystemCalls* sys = nullptr;
  int fd = -1;
  int phase = 0;  // 0: "." is next, 1: ".." is next, 2: the folder's own entries, 3: ended
  std::size_t pos = 0;
  std::size_t len = 0;
  Entry entry;
  alignas(8) char buffer[kDirBufferSize];

  bool Fill() {
    const ssize_t n = sys->getdents64(fd, buffer, sizeof buffer);
    pos = 0;
    len = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n >= 0;
  }

  void SetDots(const std::string& name) {
    entry.diskName_ = name;
    entry.name_ = name;
    entry.nameExact_ = true;
    entry.dots_ = true;
    entry.attributes_ = kAttrFolder;
    entry.fetched_ = false;
  }

  void SetReal(const char* name, unsigned char type) {
    const std::size_t n = std::strlen(name);
    entry.diskName_.assign(name, n);
    if (IsAscii(name, n)) {
      entry.name_.assign(name, n);
      entry.nameExact_ = true;
    } else {
      cp936::Lossy l = cp936::FromDisk(entry.diskName_);
      entry.name_ = std::move(l.text);
      entry.nameExact_ = l.exact;
    }
    entry.dots_ = false;
    entry.fetched_ = false;
    std::uint32_t attributes = name[0] == '.' ? kAttrHidden : 0;
    if (type == DT_DIR) {
      attributes |= kAttrFolder;
    } else if (type == DT_UNKNOWN) {
      // The file system does not say: ask it, and keep what it tells about
      // size and time for later.
      struct statx st;
      if (sys->statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) == 0 &&
          (st.stx_mask & STATX_TYPE)) {
        const bool folder = S_ISDIR(st.stx_mode);
        if (folder) attributes |= kAttrFolder;
        if ((st.stx_mask & (STATX_SIZE | STATX_MTIME)) == (STATX_SIZE | STATX_MTIME)) {
          entry.fetched_ = true;
          entry.size_ = folder ? 0 : static_cast<std::int64_t>(st.stx_size);
          entry.mtime_ = {st.stx_mtime.tv_sec, static_cast<std::int32_t>(st.stx_mtime.tv_nsec)};
        }
      }
    }
    entry.attributes_ = attributes;
  }
};

Enumeration::Enumeration() = default;

Enumeration::~Enumeration() {
  Close();
}

bool Enumeration::Start(const DirHandle& folder) {
  Close();
  if (!folder.valid()) return false;
  return Begin(folder.fd(), ".");
}

bool Enumeration::Start(const std::string& diskPath) {
  Close();
  return Begin(AT_FDCWD, diskPath.c_str());
}

bool Enumeration::Begin(int dirFd, const char* path) {
  if (!s_) s_ = std::make_unique<State>();
  State& s = *s_;
  s.sys = &Sys();
  s.fd = s.sys->openat(dirFd, path, kDirOpenFlags, 0);
  if (s.fd < 0) return false;
  if (!s.Fill()) {
    Close();
    return false;
  }
  s.phase = 0;
  s.entry = Entry();
  s.entry.sys_ = s.sys;
  s.entry.dirFd_ = s.fd;
  return true;
}

const Entry* Enumeration::Next() {
  if (!s_ || s_->fd < 0) return nullptr;
  State& s = *s_;
  switch (s.phase) {
    case 0:
      s.phase = 1;
      s.SetDots(kDot);
      return &s.entry;
    case 1:
      s.phase = 2;
      s.SetDots(kDotDot);
      return &s.entry;
    case 2:
      break;
    default:
      return nullptr;
  }
  for (;;) {
    if (s.pos >= s.len && (!s.Fill() || s.len == 0)) {
      s.phase = 3;
      return nullptr;
    }
    const auto* d = reinterpret_cast<const struct dirent64*>(s.buffer + s.pos);
    s.pos += d->d_reclen;
    if (IsDots(d->d_name)) continue;
    s.SetReal(d->d_name, d->d_type);
    return &s.entry;
  }
}

void Enumeration::Close() {
  if (!s_ || s_->fd < 0) return;
  s_->sys->close(s_->fd);
  s_->fd = -1;
  s_->phase = 3;
  s_->entry.dirFd_ = -1;
}

// ---- Move, delete, time

bool MoveNoReplace(const std::string& oldPath, const std::string& newPath) {
  SystemCalls& sys = Sys();
  const char* from = oldPath.c_str();
  const char* to = newPath.c_str();
  if (sys.renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;

  // The file system refuses the no-replace flag.
  const Identity source = Identify(sys, AT_FDCWD, from);
  if (!source.ok) return false;
  if (!source.folder) {
    // A hard link never replaces an existing name either.
    if (sys.linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) {
      if (sys.unlinkat(AT_FDCWD, from, 0) == 0) return true;
      sys.unlinkat(AT_FDCWD, to, 0);
      return false;
    }
    if (!LinkUnsupported(errno)) return false;
  }
  return MoveOntoReservation(sys, from, to, source.folder);
}

bool DeleteFile(const std::string& path) {
  return Sys().unlinkat(AT_FDCWD, path.c_str(), 0) == 0;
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
