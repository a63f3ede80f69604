// The decision how a search reads its folders, alone (no threads): reads that
// are merely slow (the thread waited for a processor or a lock) never make
// it read as on a share, reads that wait for the device do; a wrong guess is
// taken back within one review; the file-system type decides for good.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/ReadMode.h"

namespace {

using namespace std::chrono_literals;
using search::Reading;
using search::ReadMode;
using search::ReadSample;

constexpr ReadSample kFast{20us, 0};
constexpr ReadSample kDescheduled{5ms, 0};       // long, but nothing came from a device
constexpr ReadSample kUnknown{5ms, -1};          // long; the kernel does not say
constexpr ReadSample kCachedDevice{50us, 4096};  // from the device, but at once
constexpr ReadSample kDevice{2ms, 4096};         // waited for the device

// Feeds `count` samples; the mode after each, as a string of L and S.
std::string Feed(ReadMode& m, const ReadSample& s, int count) {
  std::string modes;
  for (int i = 0; i < count; ++i) {
    m.Observe(s);
    modes += m.mode() == Reading::kShare ? 'S' : 'L';
  }
  return modes;
}

TEST(ReadMode, ReadsThatDoNotWaitForTheDeviceNeverEngage) {
  struct Case {
    const char* what;
    ReadSample sample;
  };
  for (const Case& c : {Case{"fast", kFast}, Case{"descheduled or lock-waited", kDescheduled},
                        Case{"unknown", kUnknown}, Case{"from the device at once", kCachedDevice}}) {
    ReadMode m(false);
    EXPECT_EQ(Feed(m, c.sample, 10000), std::string(10000, 'L')) << c.what;
    EXPECT_EQ(m.changes(), 0u) << c.what;
  }
}

TEST(ReadMode, ReadsThatWaitForTheDeviceEngageAfterEngageAfterOfThem) {
  ReadMode m(false);
  const unsigned n = m.rules().engageAfter;
  // Slow reads of other kinds in between count for nothing.
  for (unsigned i = 0; i + 1 < n; ++i) {
    m.Observe(kDevice);
    Feed(m, kDescheduled, 50);
  }
  EXPECT_EQ(m.mode(), Reading::kLocal);
  m.Observe(kDevice);
  EXPECT_EQ(m.mode(), Reading::kShare);
  EXPECT_FALSE(m.fixed());
}

TEST(ReadMode, AWrongGuessGoesBackWithinOneReview) {
  ReadMode m(false);
  Feed(m, kDevice, m.rules().engageAfter);
  ASSERT_EQ(m.mode(), Reading::kShare);
  // The cold part is over: the next reads come from the caches, slow or not.
  const unsigned review = m.rules().review;
  const std::string modes = Feed(m, kDescheduled, static_cast<int>(review));
  EXPECT_EQ(modes, std::string(review - 1, 'S') + "L");
  EXPECT_EQ(m.changes(), 2u);
}

TEST(ReadMode, ReadingWaitsOnWhileEnoughReadsWaitForTheDevice) {
  ReadMode m(false);
  Feed(m, kDevice, m.rules().engageAfter);
  const unsigned review = m.rules().review, keep = m.rules().keepAtLeast;
  // Each review: just enough reads wait for the device, the rest do not.
  for (int round = 0; round < 5; ++round) {
    Feed(m, kDevice, static_cast<int>(keep));
    EXPECT_EQ(Feed(m, kFast, static_cast<int>(review - keep)), std::string(review - keep, 'S'))
        << "round " << round;
  }
  // One fewer, and it goes back at the end of the review.
  Feed(m, kDevice, static_cast<int>(keep - 1));
  EXPECT_EQ(Feed(m, kFast, static_cast<int>(review - keep + 1)), std::string(review - keep, 'S') + "L");
}

TEST(ReadMode, AfterMaxChangesTheModeStays) {
  ReadMode m(false);
  const search::ReadRules& r = m.rules();
  for (unsigned i = 0; i < r.maxChanges; i += 2) {
    Feed(m, kDevice, r.engageAfter);
    Feed(m, kFast, r.review);
  }
  ASSERT_EQ(m.changes(), r.maxChanges);
  EXPECT_TRUE(m.fixed());
  EXPECT_EQ(Feed(m, kDevice, 100), std::string(100, 'L'));
}

TEST(ReadMode, TheFileSystemTypeDecidesForGood) {
  ReadMode m(true);
  EXPECT_EQ(m.mode(), Reading::kShare);
  EXPECT_TRUE(m.fixed());
  EXPECT_EQ(Feed(m, kFast, 1000), std::string(1000, 'S'));
  EXPECT_EQ(m.changes(), 0u);
}

// The walk reads a reader's folder itself only when it has waited long enough
// and the reader ran for less than a quarter of that time: a reader that
// runs is reading, however large the folder.
TEST(ReadMode, AReaderIsHeldOffItsCoreWhenItHardlyRanWhileTheWalkWaited) {
  const search::ReadRules rules;
  struct Case {
    std::chrono::nanoseconds waited, ran;
    bool heldOff;
  };
  const Case cases[] = {
      {100us, 0us, false},  // not waited long enough
      {rules.takeOverAfter, 0us, true},
      {3ms, 0us, true},     // asleep, or another program ran on its core
      {3ms, 700us, true},   // ran for less than a quarter
      {3ms, 750us, false},  // a quarter
      {3ms, 3ms, false},    // ran all along: a large folder
      {50ms, 40ms, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(search::ReaderHeldOff(c.waited, c.ran, rules), c.heldOff)
        << "waited " << c.waited.count() << " ns, ran " << c.ran.count() << " ns";
}

}  // namespace
