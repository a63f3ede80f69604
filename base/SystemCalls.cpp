/*
 * Forwards each virtual call straight to the kernel through the C library, leaving the result and
 * errno untouched. Callers reach these functions through Sys(), which reads one process-wide
 * atomic pointer on every call, so a swap made by ScopedSystemCalls takes effect at the next
 * Sys().
 */
#include "base/SystemCalls.h"

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace fsys {
namespace {

// Built on first use, so it is ready even for calls made during static initialization.
SystemCalls& Real() {
  static SystemCalls real;
  return real;
}

// Null means that no replacement is in force and Sys() falls back to Real().
std::atomic<SystemCalls*> installed{nullptr};

}  // namespace

int SystemCalls::openat(int dirFd, const char* path, int flags, mode_t mode) {
  return ::openat(dirFd, path, flags, mode);
}
int SystemCalls::close(int fd) {
  return ::close(fd);
}
ssize_t SystemCalls::getdents64(int fd, void* buffer, std::size_t size) {
  return ::getdents64(fd, buffer, size);
}
int SystemCalls::statx(int dirFd, const char* path, int flags, unsigned mask, struct statx* out) {
  return ::statx(dirFd, path, flags, mask, out);
}
int SystemCalls::renameat2(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath,
                           unsigned flags) {
  return ::renameat2(oldDirFd, oldPath, newDirFd, newPath, flags);
}
int SystemCalls::renameat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath) {
  return ::renameat(oldDirFd, oldPath, newDirFd, newPath);
}
int SystemCalls::linkat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath, int flags) {
  return ::linkat(oldDirFd, oldPath, newDirFd, newPath, flags);
}
int SystemCalls::unlinkat(int dirFd, const char* path, int flags) {
  return ::unlinkat(dirFd, path, flags);
}
int SystemCalls::mkdirat(int dirFd, const char* path, mode_t mode) {
  return ::mkdirat(dirFd, path, mode);
}

int SystemCalls::fstatfs(int fd, struct statfs* out) {
  return ::fstatfs(fd, out);
}

// Goes to the kernel directly, so a subclass that overrides openat or close does not affect it.
long long SystemCalls::threadDeviceReadBytes() {
  // Opened and closed each time: a handle kept per thread would outlive the
  // thread. Asked only after a read that took long.
  const int fd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  // One byte is kept back for the terminator that strstr and strtoll need.
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // The leading newline makes the match start at a line's beginning, not inside a longer field
  // name.
  static constexpr char kField[] = "\nread_bytes: ";
  const char* at = std::strstr(text, kField);
  if (!at) return -1;
  return std::strtoll(at + sizeof kField - 1, nullptr, 10);
}

SystemCalls& Sys() {
  SystemCalls* s = installed.load(std::memory_order_acquire);
  return s ? *s : Real();
}

// Replacements nest, so they must be destroyed in reverse order of construction.
ScopedSystemCalls::ScopedSystemCalls(SystemCalls& replacement)
    : previous_(installed.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedSystemCalls::~ScopedSystemCalls() {
  installed.store(previous_, std::memory_order_release);
}

}  // namespace fsys
