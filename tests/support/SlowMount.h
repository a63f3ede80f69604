// A folder seen through the file system with a delay per request
// (tools/slowfs): mounted when the object is made, always unmounted when it
// goes (also lazily, should the mount still be busy), and unmounted by the
// helper itself should the test process die. Where it cannot be had (no
// /dev/fuse, the helper not built, the mount refused), skipReason() says why
// and the test skips. It can also play a share that stops answering
// (Hang) or goes away (Vanish) while the test runs.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class SlowMount {
 public:
  // Mounts source at a fresh folder; each request waits delayUs first.
  SlowMount(const std::string& source, long delayUs);
  ~SlowMount();
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& root() const { return mountPoint_; }  // no trailing "/"

  // From now on every request is held unanswered, as by a server asleep,
  // until Answer or Vanish (or the unmount, which answers first).
  bool Hang();
  // Every request, the held ones too, fails with ENOTCONN, as when the
  // server has gone away.
  bool Vanish();
  // Requests are answered again; the held ones go on.
  bool Answer();
  // Each of the three is true once the helper has switched.

  // Unmounts now (the destructor does it otherwise); true when the folder
  // is no longer a mount.
  bool Unmount();

  // The helper, "" when it was not built.
  static std::string Helper();

 private:
  std::string base_, mountPoint_, skipReason_;
  bool Switch(const char* line);
  pid_t helper_ = -1;
  int control_ = -1;  // our end of the helper's control socket
  bool mounted_ = false;
};

// True when path is the root of a FUSE mount.
bool IsFuseMount(const std::string& path);

// The threads of this process with the given name (-1 when they cannot be
// looked at): the read-ahead's readers are named "read-ahead".
int ThreadsNamed(const std::string& name);

}  // namespace testing_support
