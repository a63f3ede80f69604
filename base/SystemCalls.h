// The system calls the file-system layer makes, gathered behind one table of
// virtual functions so that a test can stand in for the kernel: a subclass
// overrides the calls it wants to refuse (setting errno and returning -1) and
// forwards everything else to the real call of this base class.
//
// Every function has the contract of the system call of the same name:
// -1 with errno set on failure.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <cstddef>

namespace fsys {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int openat(int dirFd, const char* path, int flags, mode_t mode);
  virtual int close(int fd);
  virtual ssize_t getdents64(int fd, void* buffer, std::size_t size);
  virtual int statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out);
  virtual int renameat2(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath, unsigned flags);
  virtual int renameat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath);
  virtual int linkat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath, int flags);
  virtual int unlinkat(int dirFd, const char* path, int flags);
  virtual int mkdirat(int dirFd, const char* path, mode_t mode);
  virtual int fstatfs(int fd, struct statfs* out);
  // The bytes the calling thread has had read from storage devices so far
  // (what the kernel's I/O accounting says of it: a read served from the
  // caches adds nothing); -1 where the kernel does not say.
  virtual long long threadDeviceReadBytes();
};

// The calls in force: the real ones unless a replacement is installed.
SystemCalls& Sys();

// Installs a replacement for as long as the object lives, then restores the
// calls that were in force before. The replacement must outlive it. Meant
// for tests; install before, and remove after, any other thread uses the
// layer.
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(SystemCalls& replacement);
  ~ScopedSystemCalls();
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  SystemCalls* previous_;
};

}  // namespace fsys
