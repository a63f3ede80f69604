// Last-write times at the limits through the folder walk and the date
// classes. File systems keep the seconds as a signed 64-bit number, and some
// (tmpfs, btrfs) keep any value a program sets, so a search may meet a file
// written in the year 300,000,000 or before the Big Bang. Such a file lies
// outside every window of days around now and outside every class-5 range;
// the date arithmetic must neither overflow nor let it through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/SystemCalls.h"
#include "search/Criteria.h"
#include "search/FolderWalk.h"
#include "support/FakeSystemCalls.h"
#include "support/TempTree.h"

namespace {

using testing_support::TempTree;

constexpr std::int64_t kNow = 1717243200;  // 2024-06-01 12:00 UTC

struct Names final : search::WalkSink {
  std::set<std::string> names;
  void FolderEntered(const search::WalkFolderState&) override {}
  void EntryPassed(const search::WalkFolderState&, const search::WalkEntry& e) override {
    names.insert(std::string(e.diskName()));
  }
};

std::set<std::string> Walk(const std::string& root, int dateMode) {
  search::Criteria c;
  c.dateMode = dateMode;
  c.fromDate = "1970/01/01";
  c.toDate = "2100/12/31";
  search::CriteriaStore store(c);
  std::atomic<bool> searching{true};
  Names sink;
  search::WalkFolder({root, root}, store, searching, sink);
  return sink.names;
}

class FaultTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    fsclock::SetNowForTesting([] { return fsclock::TimePoint(std::chrono::seconds(kNow)); });
  }
  void TearDown() override { fsclock::SetNowForTesting(nullptr); }
};

TEST_F(FaultTimes, FarFromNowIsOutsideEveryDateClass) {
  const std::vector<std::int64_t> times = {
      kNow - 3600,                               // an hour ago: inside every class
      std::numeric_limits<std::int64_t>::max(),  // the largest the kernel can hold
      std::numeric_limits<std::int64_t>::min(),  // and the smallest
      std::int64_t{1} << 55,                     // about the year 1,100,000,000
      67767987341572560,                         // the year 2,147,484,000: just past a 32-bit year
      -(std::int64_t{1} << 55),
      std::int64_t{1} << 40,     // the year 36,812: still a calendar date
      15032385535,               // the last second ext4 keeps (2446)
      -(std::int64_t{1} << 31),  // the first one it keeps (1901)
  };
  TempTree t;
  for (std::size_t i = 0; i < times.size(); ++i) t.file("t" + std::to_string(i));
  // The file system reports the last-write time of "t<index>" as times[index].
  testing_support::FakeSystemCalls fs;
  fs.editStatx = [&](const char* path, struct statx& out) {
    if (path[0] != 't') return;
    out.stx_mtime.tv_sec = times.at(std::stoul(path + 1));
    out.stx_mtime.tv_nsec = 0;
  };
  fsys::ScopedSystemCalls scoped(fs);
  std::set<std::string> all;
  for (std::size_t i = 0; i < times.size(); ++i) all.insert("t" + std::to_string(i));
  EXPECT_EQ(Walk(t.path(), 1), all) << "class 1 reads no time";
  for (int mode : {2, 3, 4, 5}) {
    SCOPED_TRACE("date class " + std::to_string(mode));
    EXPECT_EQ(Walk(t.path(), mode), std::set<std::string>{"t0"});
  }
}

// The same with a real file where the file system allows it.
TEST_F(FaultTimes, RealFileOnTmpfsFarInTheFuture) {
  struct statfs fs;
  if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994 /* TMPFS_MAGIC */)
    GTEST_SKIP() << "no tmpfs at /dev/shm: the same case runs through the layer of system calls above";
  const std::string root = "/dev/shm/fault-times-" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  const std::string file = root + "/far";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct timespec times[2] = {{std::int64_t{1} << 55, 0}, {std::int64_t{1} << 55, 0}};
  const bool set = ::futimens(fd, times) == 0;
  ::close(fd);
  std::set<std::string> lastWeek, range;
  if (set) {
    lastWeek = Walk(root, 2);
    range = Walk(root, 5);
  }
  ::unlink(file.c_str());
  ::rmdir(root.c_str());
  ASSERT_TRUE(set);
  EXPECT_TRUE(lastWeek.empty());
  EXPECT_TRUE(range.empty());
}

}  // namespace
