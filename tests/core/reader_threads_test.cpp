// The short turns a search's threads ask the scheduler for: the thread keeps
// its own nice value (a search started at a lower priority stays there),
// and where the kernel knows the request, the slice is the one asked for.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "search/ReaderThreads.h"

namespace {

using search::SchedAttr;

// The nice value and the scheduling of a thread that runs `body` first,
// lowered first by `lower` steps of nice from the one it is started with.
struct Seen {
  int nice = -100;
  long got = -1;
  SchedAttr attr{};
};
template <class Body>
Seen OnAThread(int lower, Body body) {
  Seen seen;
  std::thread([&] {
    // Only this thread: a nice value is a thread's own. Lowering needs no
    // privilege, whatever the value the tests were started with.
    if (lower != 0 && ::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + lower) != 0) return;
    body();
    errno = 0;
    seen.nice = ::getpriority(PRIO_PROCESS, 0);
    seen.got = ::syscall(SYS_sched_getattr, 0, &seen.attr, sizeof seen.attr, 0);
  }).join();
  return seen;
}

TEST(ReaderThreads, ShortTurnsKeepTheThreadsNiceValue) {
  // A kernel that knows the request tells each thread's slice; one that
  // does not, none.
  const Seen plain = OnAThread(0, [] {});
  ASSERT_EQ(plain.got, 0);
  // The value the tests run at, and one lower (clamped at the lowest, 19).
  for (const int nice : {plain.nice, std::min(plain.nice + 7, 19)}) {
    const Seen asked = OnAThread(nice - plain.nice, [] { search::AskForShortTurns(); });
    EXPECT_EQ(asked.nice, nice);
    ASSERT_EQ(asked.got, 0);
    EXPECT_EQ(asked.attr.policy, static_cast<std::uint32_t>(SCHED_OTHER));
    EXPECT_EQ(asked.attr.nice, nice);
    if (plain.attr.runtime != 0) {
      EXPECT_EQ(asked.attr.runtime,
                static_cast<std::uint64_t>(std::chrono::nanoseconds(search::kShortTurn).count()));
    }
  }
}

}  // namespace
