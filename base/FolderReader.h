// Reading folders: the one place that opens a folder, reads its records with
// getdents64, asks the file system for the type of an entry whose record
// does not say it, turns statx data into an entry's size and last-write time
// and tells whether a handle is still the folder it was. The file-system
// layer, the folder walk and its read-ahead all read folders through it.
//
// Every call goes through the replaceable system-call layer (SystemCalls),
// so tests can refuse any of them.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace fsys {

class SystemCalls;

constexpr std::uint32_t kAttrHidden = 0x02;
constexpr std::uint32_t kAttrFolder = 0x10;

// Last-write time: seconds and nanoseconds since 1970-01-01 00:00:00 UTC.
struct FileTime {
  std::int64_t sec = 0;
  std::int32_t nsec = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// ---- Opening

// A folder by its path (absolute, or relative to the working folder), a
// symbolic link on the way or at the end followed: the handle, or -1 with
// errno set.
int OpenFolder(SystemCalls& sys, const char* path);
// A sub-folder by its name, relative to the handle of its parent, never
// following a symbolic link: the handle, or -1 with errno set.
int OpenSubFolder(SystemCalls& sys, int parentFd, const char* name);

// ---- Names and attributes

// "." or "..".
inline bool IsDots(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// kAttrFolder for a folder (a symbolic link never is one), kAttrHidden for a
// name that begins with "." (never "." or "..", which are not asked).
inline std::uint32_t AttributesOf(const char* name, bool folder) {
  return (name[0] == '.' ? kAttrHidden : 0) | (folder ? kAttrFolder : 0);
}

// ---- Size and time

// An entry's size in bytes (0 for a folder) and its last-write time.
struct SizeAndTime {
  std::int64_t size = 0;
  FileTime mtime;
};

// What statx data tell of an entry: what the data lack stays 0 or the epoch.
SizeAndTime TakeStatx(const struct ::statx& st, bool folder);

// Asks for the size and time of `name` in the folder dirFd, without
// following a symbolic link. True when the file system told both (a
// folder's time alone); an entry that cannot be read (the call failed, or
// the entry is gone) gives false, with 0 and the epoch.
bool FetchSizeAndTime(SystemCalls& sys, int dirFd, const char* name, bool folder, SizeAndTime& out);

// The type of an entry whose record does not give it, asked of the file
// system together with its size and time (kept when it told both).
struct TypeProbe {
  bool typed = false;  // the file system told the type
  bool folder = false;
  bool fetched = false;  // and both size and time (in st)
  SizeAndTime st;
};
TypeProbe ProbeType(SystemCalls& sys, int dirFd, const char* name);

// ---- Identity

// What an entry is, to tell whether a name or a handle still leads to it.
struct Identity {
  bool known = false;
  bool folder = false;
  bool mountRoot = false;  // the root of a mounted file system, where the kernel tells
  std::uint64_t ino = 0;
  std::uint32_t devMajor = 0, devMinor = 0;
  // Both known and on the same device.
  bool SameDevice(const Identity& o) const {
    return known && o.known && devMajor == o.devMajor && devMinor == o.devMinor;
  }
  // Both known and the same entry.
  bool Same(const Identity& o) const { return SameDevice(o) && ino == o.ino; }
};
// Of a path relative to dirFd; a symbolic link at its end is followed only
// when asked.
enum class Links { kNotFollowed, kFollowed };
Identity IdentifyPath(SystemCalls& sys, int dirFd, const char* path, Links links = Links::kNotFollowed);
// Of an open handle.
Identity IdentifyHandle(SystemCalls& sys, int fd);

// ---- Records

// The getdents64 records of a buffer, one after the other, as the kernel
// gave them ("." and ".." included).
class RecordCursor {
 public:
  RecordCursor() = default;
  RecordCursor(const char* data, std::size_t length) : data_(data), len_(length) {}
  // The next record, or nullptr when the records are used up.
  const struct dirent64* Next() {
    if (pos_ >= len_) return nullptr;
    const auto* d = reinterpret_cast<const struct dirent64*>(data_ + pos_);
    pos_ += d->d_reclen;
    return d;
  }

 private:
  const char* data_ = nullptr;
  std::size_t pos_ = 0, len_ = 0;
};

// Reads the records of a folder a buffer at a time.
class RecordReader {
 public:
  explicit RecordReader(std::size_t bufferSize) : buffer_(bufferSize) {}
  // Reads the next records of fd: their bytes, 0 at the end, -1 with errno
  // set on a failed read (records() is empty then).
  ssize_t Fill(SystemCalls& sys, int fd);
  // The records of the last Fill.
  RecordCursor records() const { return RecordCursor(buffer_.data(), len_); }
  const char* data() const { return buffer_.data(); }
  std::size_t length() const { return len_; }

 private:
  std::vector<char> buffer_;
  std::size_t len_ = 0;
};

}  // namespace fsys
