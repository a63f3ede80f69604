/*
 * Opens folders, reads their raw records in batches and turns statx answers into identities,
 * types, sizes and times. The two identity functions share one statx helper and differ only in the
 * flags they pass; the two that fetch sizes and times share one conversion. Only RecordReader
 * keeps state: each Fill overwrites the batch before it, so its records must be used first.
 */
#include "base/FolderReader.h"

#include <fcntl.h>

#include "base/SystemCalls.h"

namespace fsys {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

Identity Identify(SystemCalls& sys, int dirFd, const char* path, int flags) {
  struct statx st;
  Identity id;
  if (sys.statx(dirFd, path, flags, STATX_TYPE | STATX_INO, &st) != 0) return id;
  id.known = true;
  id.folder = S_ISDIR(st.stx_mode);
  // The mask says whether the attribute is reported at all; without it, a clear bit would prove
  // nothing.
  id.mountRoot =
      (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  id.ino = st.stx_ino;
  id.devMajor = st.stx_dev_major;
  id.devMinor = st.stx_dev_minor;
  return id;
}

}  // namespace

int OpenFolder(SystemCalls& sys, const char* path) {
  return sys.openat(AT_FDCWD, path, kFolderFlags, 0);
}

int OpenSubFolder(SystemCalls& sys, int parentFd, const char* name) {
  return sys.openat(parentFd, name, kFolderFlags | O_NOFOLLOW, 0);
}

SizeAndTime TakeStatx(const struct ::statx& st, bool folder) {
  SizeAndTime out;
  if (!folder && (st.stx_mask & STATX_SIZE)) out.size = static_cast<std::int64_t>(st.stx_size);
  if (st.stx_mask & STATX_MTIME)
    out.mtime = {st.stx_mtime.tv_sec, static_cast<std::int32_t>(st.stx_mtime.tv_nsec)};
  return out;
}

bool FetchSizeAndTime(SystemCalls& sys, int dirFd, const char* name, bool folder, SizeAndTime& out) {
  struct statx st;
  if (dirFd < 0 || sys.statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME, &st) != 0) {
    out = {};
    return false;
  }
  out = TakeStatx(st, folder);
  // On false after a successful call, out still holds whichever value was told.
  return (st.stx_mask & STATX_MTIME) && (folder || (st.stx_mask & STATX_SIZE));
}

TypeProbe ProbeType(SystemCalls& sys, int dirFd, const char* name) {
  TypeProbe p;
  struct statx st;
  if (sys.statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) != 0 ||
      !(st.stx_mask & STATX_TYPE))
    return p;
  p.typed = true;
  p.folder = S_ISDIR(st.stx_mode);
  // With only one of the two told, st stays at its defaults and fetched stays false, though the
  // type still counts.
  if ((st.stx_mask & (STATX_SIZE | STATX_MTIME)) == (STATX_SIZE | STATX_MTIME)) {
    p.fetched = true;
    p.st = TakeStatx(st, p.folder);
  }
  return p;
}

Identity IdentifyPath(SystemCalls& sys, int dirFd, const char* path, Links links) {
  return Identify(sys, dirFd, path, links == Links::kFollowed ? 0 : AT_SYMLINK_NOFOLLOW);
}

Identity IdentifyHandle(SystemCalls& sys, int fd) {
  // The empty path with AT_EMPTY_PATH makes statx describe fd itself.
  return Identify(sys, fd, "", AT_EMPTY_PATH);
}

ssize_t RecordReader::Fill(SystemCalls& sys, int fd) {
  const ssize_t n = sys.getdents64(fd, buffer_.data(), buffer_.size());
  // A failed read's -1 would become a huge length if cast.
  len_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n;
}

}  // namespace fsys
