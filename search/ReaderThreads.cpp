#include "search/ReaderThreads.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/SystemCalls.h"

namespace search {

unsigned DefaultReaders() {
  unsigned cores = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  if (cores <= 1) return 0;
  return std::min(cores - 1, 8u);
}

bool ReadingWaits(int fd) {
  struct statfs st;
  if (fsys::Sys().fstatfs(fd, &st) != 0) return false;
  // File systems whose every request may be a round trip to a server or to
  // a process: FUSE (the desktop's SMB client, sshfs, ...), NFS, SMB and
  // CIFS, Ceph, AFS, 9P, Coda, NCP.
  switch (static_cast<unsigned long>(st.f_type) & 0xffffffffUL) {
    case 0x65735546UL:  // FUSE
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x00C36400UL:  // Ceph
    case 0x5346414FUL:  // AFS
    case 0x6B414653UL:  // kAFS
    case 0x01021997UL:  // 9P
    case 0x73757245UL:  // Coda
    case 0x564CUL:      // NCP
      return true;
    default:
      return false;
  }
}

void AskForShortTurns() {
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  // The nice value is set with the rest: the thread keeps its own.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) return;
  attr.nice = nice;
  attr.runtime = static_cast<std::uint64_t>(std::chrono::nanoseconds(kShortTurn).count());
  ::syscall(SYS_sched_setattr, 0, &attr, 0);
}

SpinningMutex::SpinningMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

SpinningMutex::~SpinningMutex() {
  pthread_mutex_destroy(&mutex_);
}
void SpinningMutex::lock() {
  pthread_mutex_lock(&mutex_);
}
bool SpinningMutex::try_lock() {
  return pthread_mutex_trylock(&mutex_) == 0;
}
void SpinningMutex::unlock() {
  pthread_mutex_unlock(&mutex_);
}

void ReaderThreads::Join() {
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void ReaderThreads::Sleep(std::unique_lock<SpinningMutex>& lock) {
  // No folder's state waits on this: the walk reads a folder no reader has
  // claimed itself, and the end of the walk wakes every reader (Join). The
  // moment only bounds how long an idle reader stays asleep while folders
  // it was not woken for wait (a folder adopted wakes one reader on a local
  // disk), and while the run flag is clear nothing is read.
  ++sleeping_;
  work_.wait_for(lock, std::chrono::milliseconds(20));
  --sleeping_;
}

}  // namespace search
