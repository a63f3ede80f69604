// The entry filter over tables of entries: size classes at their bounds,
// date classes around now and on the boundary days of class 5, the keyword
// with and without case, the folder and hidden gates and the order in which
// gates and tests are asked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "base/Clock.h"
#include "base/ConversionError.h"
#include "base/Cp936.h"
#include "search/Criteria.h"
#include "search/EntryFilter.h"

namespace {

using search::Criteria;
using search::EntryFilter;

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;

// An entry that counts how often its size and time are asked for; either
// may be unknown, as when the file system cannot tell them.
struct TestEntry {
  std::string entryName = "file.txt";
  std::uint32_t attr = 0;
  std::int64_t bytes = 0;
  fsys::FileTime time{};
  bool sizeKnown = true, timeKnown = true;
  mutable int sizeReads = 0;
  mutable int timeReads = 0;

  std::uint32_t attributes() const { return attr; }
  std::string_view name() const { return entryName; }
  std::optional<std::int64_t> size() const {
    ++sizeReads;
    if (!sizeKnown) return std::nullopt;
    return bytes;
  }
  std::optional<fsys::FileTime> lastWriteTime() const {
    ++timeReads;
    if (!timeKnown) return std::nullopt;
    return time;
  }
};

TestEntry File(std::int64_t bytes) {
  TestEntry e;
  e.bytes = bytes;
  return e;
}

std::string Gbk(const std::u16string& text) {
  auto t = cp936::FromUtf16(text);
  EXPECT_TRUE(t.has_value());
  return t.value_or("");
}

// Local time and a fixed now, in a zone without daylight saving.
class FilterClock : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
    // Now: 2025-06-15 12:30:00.250 local.
    now_ = Utc(2025, 6, 15, 12, 30, 0, 250);
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(now_.sec)) +
                    std::chrono::nanoseconds(now_.nsec);
    fsclock::SetNowForTesting([at] { return at; });
  }
  void TearDown() override {
    fsclock::SetNowForTesting({});
    if (hadTz_)
      ::setenv("TZ", savedTz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  // A file time from local calendar fields.
  static fsys::FileTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return fsys::FileTime{static_cast<std::int64_t>(std::mktime(&tm)), ms * 1000000};
  }
  fsys::FileTime FromNow(std::int64_t seconds, std::int32_t extraNs = 0) const {
    fsys::FileTime t = now_;
    t.sec += seconds;
    t.nsec += extraNs;
    if (t.nsec >= 1000000000) {
      t.nsec -= 1000000000;
      ++t.sec;
    } else if (t.nsec < 0) {
      t.nsec += 1000000000;
      --t.sec;
    }
    return t;
  }

  fsys::FileTime now_;

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

// ---- Size classes

struct SizeCase {
  int mode;
  std::string direction;  // class 5 only
  std::string bound;      // class 5 only
  std::int64_t bytes;
  bool passes;
};

TEST(EntryFilterSize, ClassesAtTheirBounds) {
  const std::string atLeast(search::kAtLeast), atMost(search::kAtMost);
  const SizeCase cases[] = {
      {1, "", "", 0, true},
      {1, "", "", 5 * kGiB, true},
      {2, "", "", 102'399, true},
      {2, "", "", 102'400, false},
      {2, "", "", 4 * kGiB, false},  // its low 32 bits would read as 0
      {3, "", "", 1'048'575, true},
      {3, "", "", 1'048'576, false},
      {3, "", "", 1'049'599, false},
      {3, "", "", 4 * kGiB + 100, false},
      {4, "", "", 1'048'576, false},
      {4, "", "", 1'049'599, false},
      {4, "", "", 1'049'600, true},
      {4, "", "", 2 * kGiB, true},
      {4, "", "", 4 * kGiB, true},
      {5, atLeast, "0", 0, true},
      {5, atLeast, "0", 2 * kGiB - 1, true},
      {5, atLeast, "0", 4 * kGiB, true},
      {5, atMost, "0", 1'048'575, true},
      {5, atMost, "0", 1'048'576, false},
      {5, atMost, "0", 4 * kGiB, false},
      {5, atLeast, "1", 1'048'575, false},
      {5, atLeast, "1", 1'048'576, true},
      {5, atMost, "1", 2 * kMiB - 1, true},
      {5, atMost, "1", 2 * kMiB, false},
      {5, atLeast, "4096", 4 * kGiB - 1, false},
      {5, atLeast, "4096", 4 * kGiB, true},
      {5, atMost, "4096", 4 * kGiB + kMiB - 1, true},
      {5, atMost, "4096", 4 * kGiB + kMiB, false},
      {5, atLeast, " +2", 2 * kMiB, true},
      {5, "", "0", 0, false},  // neither item of the combo box
      {5, "at least", "0", 0, false},
      {0, "", "", 0, false},
      {6, "", "", 0, false},
      {-1, "", "", 0, false},
  };
  for (const SizeCase& c : cases) {
    Criteria criteria;
    criteria.sizeMode = c.mode;
    criteria.sizeDirection = c.direction;
    criteria.sizeBound = c.bound;
    EXPECT_EQ(EntryFilter(criteria).Passes(File(c.bytes)), c.passes)
        << "class " << c.mode << " '" << c.bound << "' " << c.bytes << " bytes";
    EXPECT_EQ(EntryFilter(criteria).SizeMatches(File(c.bytes)), c.passes)
        << "class " << c.mode << " " << c.bytes;
  }
}

TEST(EntryFilterSize, ComboItemsAreTheCodePageTexts) {
  EXPECT_EQ(search::kAtLeast, Gbk(u"至少"));
  EXPECT_EQ(search::kAtMost, Gbk(u"至多"));
}

TEST(EntryFilterSize, SizeIsReadOnlyWhenTheClassNeedsIt) {
  struct Case {
    int mode;
    std::string direction;
    int reads;
  };
  const Case cases[] = {
      {1, std::string(search::kAtLeast), 0}, {2, "", 1}, {3, "", 1}, {4, "", 1},
      {5, std::string(search::kAtLeast), 1}, {5, "", 0}, {0, "", 0}, {7, "", 0},
  };
  for (const Case& c : cases) {
    Criteria criteria;
    criteria.sizeMode = c.mode;
    criteria.sizeDirection = c.direction;
    TestEntry e = File(10);
    EntryFilter(criteria).Passes(e);
    EXPECT_EQ(e.sizeReads, c.reads) << "class " << c.mode;
    EXPECT_EQ(e.timeReads, 0) << "class " << c.mode;
  }
}

// ---- Date classes

struct DateCase {
  int mode;
  std::int64_t offsetSeconds;  // from now; negative: in the past
  std::int32_t offsetNs;
  bool passes;
};

TEST_F(FilterClock, WholeDaysAroundNow) {
  constexpr std::int64_t h = 3600, d = 24 * h;
  const DateCase cases[] = {
      {1, -100 * 365 * d, 0, true},
      {2, 0, 0, true},
      {2, -(6 * d + 23 * h), 0, true},
      {2, -7 * d, 1'000'000, true},  // a millisecond short of 7 days
      {2, -7 * d, 0, false},
      {2, -8 * d, 0, false},
      {2, 3 * d, 0, true},  // in the future
      {2, 6 * d + 23 * h, 0, true},
      {2, 7 * d, 0, false},
      {3, -(29 * d + 23 * h), 0, true},
      {3, -30 * d, 0, false},
      {3, 29 * d, 0, true},
      {3, 30 * d, 0, false},
      {4, -364 * d, 0, true},
      {4, -365 * d, 0, false},
      {4, 364 * d, 0, true},
      {0, 0, 0, false},
      {6, 0, 0, false},
  };
  for (const DateCase& c : cases) {
    Criteria criteria;
    criteria.dateMode = c.mode;
    TestEntry e = File(0);
    e.time = FromNow(c.offsetSeconds, c.offsetNs);
    EXPECT_EQ(EntryFilter(criteria).Passes(e), c.passes)
        << "class " << c.mode << ", " << c.offsetSeconds << " s " << c.offsetNs << " ns from now";
    EXPECT_EQ(e.timeReads, c.mode >= 2 && c.mode <= 5 ? 1 : 0) << "class " << c.mode;
  }
}

TEST_F(FilterClock, ValuesAreLocalDaysWithTheTimeAsFraction) {
  // 2025-01-31 is day 45688 counted from 1899-12-30.
  const search::DateTimeValue midnight = search::LocalModifiedTime(Utc(2025, 1, 31));
  EXPECT_EQ(midnight, search::MakeDateTime(2025, 1, 31));
  EXPECT_DOUBLE_EQ(midnight.days(), 45688.0);
  EXPECT_DOUBLE_EQ(search::LocalModifiedTime(Utc(2025, 1, 31, 18)).days(), 45688.75);
  EXPECT_DOUBLE_EQ(search::MakeDateTime(1899, 12, 30).days(), 0.0);
  EXPECT_DOUBLE_EQ(search::LocalNow().days(), search::MakeDateTime(2025, 6, 15, 12, 30, 0, 250).days());
}

struct RangeCase {
  std::string from, to;
  fsys::FileTime time;
  bool passes;
};

TEST_F(FilterClock, SpecifiedDatesOnTheirBoundaryDays) {
  const RangeCase cases[] = {
      {"2025/01/01", "2025/01/31", Utc(2025, 1, 31), true},
      {"2025/01/01", "2025/01/31", Utc(2025, 1, 31, 0, 0, 0, 1), false},
      {"2025/01/01", "2025/01/31", Utc(2025, 1, 31, 9), false},
      {"2025/01/01", "2025/01/31", Utc(2025, 1, 1), true},
      {"2025/01/01", "2025/01/31", Utc(2024, 12, 31, 23, 59, 59, 999), false},
      {"2025/01/01", "2025/01/31", Utc(2025, 1, 15, 12), true},
      {"2025/01/31", "2025/01/31", Utc(2025, 1, 31), true},
      {"2025/01/31", "2025/01/31", Utc(2025, 1, 31, 0, 0, 1), false},
      // From later than To passes nothing.
      {"2025/02/01", "2025/01/31", Utc(2025, 1, 31), false},
      {"2025/02/01", "2025/01/31", Utc(2025, 2, 1), false},
      {"2025/02/01", "2025/01/31", Utc(2025, 1, 15), false},
      {" 2025/ 1/ 5", "2025/1/5", Utc(2025, 1, 5), true},
  };
  for (const RangeCase& c : cases) {
    Criteria criteria;
    criteria.dateMode = 5;
    criteria.fromDate = c.from;
    criteria.toDate = c.to;
    TestEntry e = File(0);
    e.time = c.time;
    EXPECT_EQ(EntryFilter(criteria).Passes(e), c.passes) << c.from << " .. " << c.to << " at " << c.time.sec;
  }
}

// An entry whose size or time the file system could not tell (0 bytes and
// the epoch, as they read then, pass several classes) is listed under no
// class that needs what is unknown, and under every class that does not.
TEST_F(FilterClock, UnknownSizeOrTimePassesNoClassThatNeedsIt) {
  struct Case {
    int sizeMode;
    std::string_view direction;  // size class 5
    int dateMode;
    bool passesUnknownSize, passesUnknownTime;
  };
  const Case cases[] = {
      {1, "", 1, true, true},  // neither is read
      {2, "", 1, false, true},
      {3, "", 1, false, true},
      {4, "", 1, false, true},  // with 2 MiB
      {5, search::kAtLeast, 1, false, true},
      {5, search::kAtMost, 1, false, true},
      {1, "", 2, true, false},
      {1, "", 3, true, false},
      {1, "", 4, true, false},
      {1, "", 5, true, false},
      {2, "", 2, false, false},
  };
  for (const Case& k : cases) {
    Criteria c;
    c.sizeMode = k.sizeMode;
    c.sizeDirection = std::string(k.direction);
    c.sizeBound = "0";
    c.dateMode = k.dateMode;
    c.fromDate = "1900/01/01";
    c.toDate = "2100/01/01";
    const std::string what = "size " + std::to_string(k.sizeMode) + " " + std::string(k.direction) +
                             ", date " + std::to_string(k.dateMode);
    // Known, the same entry passes every one of these classes.
    TestEntry known = File(k.sizeMode == 4 ? 2 * kMiB : 0);
    known.time = now_;
    EXPECT_TRUE(EntryFilter(c).Passes(known)) << what;
    TestEntry noSize = known;
    noSize.sizeKnown = false;
    EXPECT_EQ(EntryFilter(c).Passes(noSize), k.passesUnknownSize) << what;
    TestEntry noTime = known;
    noTime.timeKnown = false;
    EXPECT_EQ(EntryFilter(c).Passes(noTime), k.passesUnknownTime) << what;
  }
  // A From date that is no date still ends the search at such an entry.
  Criteria c;
  c.dateMode = 5;
  c.fromDate = "    /  /  ";
  TestEntry noTime = File(0);
  noTime.timeKnown = false;
  EXPECT_THROW(EntryFilter(c).Passes(noTime), convert::ConversionError);
}

// ---- Keyword

struct NameCase {
  std::string keyword;
  bool matchCase;
  std::string name;
  bool passes;
};

TEST(EntryFilterName, KeywordWithAndWithoutCase) {
  const std::string lao = Gbk(u"癆");    // B0 41: second byte "A"
  const std::string yin = Gbk(u"癮");    // B0 61: second byte "a"
  const std::string wideA = Gbk(u"Ａ");  // A3 C1
  const std::string widea = Gbk(u"ａ");  // A3 E1
  ASSERT_EQ(lao, "\xB0\x41");
  ASSERT_EQ(yin, "\xB0\x61");
  const NameCase cases[] = {
      {"", false, "anything", true},
      {"", true, "", true},
      {"ABC", false, "xabcx.txt", true},
      {"ABC", true, "xabcx.txt", false},
      {"ABC", true, "xABCx.txt", true},
      {"abc", false, "XABCX.TXT", true},
      {"abc", true, "XABCX.TXT", false},
      {"aBc", false, "xAbCx", true},
      {"abd", false, "xabcx.txt", false},
      {".TXT", false, "a.txt", true},
      // Only "A" to "Z" are lowered: "@" (0x40) and "[" (0x5B) stay.
      {"@", false, "`", false},
      {"[", false, "{", false},
      // Full-width letters are not lowered.
      {wideA, false, widea, false},
      {wideA, false, wideA + ".txt", true},
      // Second bytes are lowered too: the two characters match without case.
      {lao, false, yin + ".txt", true},
      {yin, false, "x" + lao, true},
      {lao, true, yin + ".txt", false},
      {lao, true, lao + ".txt", true},
      // ... and a keyword may match at any byte position, a second byte included.
      {"a", false, lao, true},
      {"a", true, lao, false},
  };
  for (const NameCase& c : cases) {
    Criteria criteria;
    criteria.keyword = c.keyword;
    criteria.matchCase = c.matchCase;
    TestEntry e;
    e.entryName = c.name;
    EXPECT_EQ(EntryFilter(criteria).Passes(e), c.passes)
        << "'" << c.keyword << "' in '" << c.name << "' case " << c.matchCase;
    EXPECT_EQ(EntryFilter(criteria).NameMatches(c.name), c.passes);
  }
}

// ---- Gates

TEST(EntryFilterGates, FoldersAndHiddenEntries) {
  struct Case {
    std::uint32_t attr;
    bool showFolders, includeHidden, passes;
  };
  const std::uint32_t folder = fsys::kAttrFolder, hidden = fsys::kAttrHidden;
  const Case cases[] = {
      {0, false, false, true},
      {folder, false, false, false},
      {folder, true, false, true},
      {hidden, false, false, false},
      {hidden, false, true, true},
      {folder | hidden, false, false, false},
      {folder | hidden, true, false, false},
      {folder | hidden, false, true, false},
      {folder | hidden, true, true, true},
  };
  for (const Case& c : cases) {
    Criteria criteria;
    criteria.showFolders = c.showFolders;
    criteria.includeHidden = c.includeHidden;
    TestEntry e;
    e.attr = c.attr;
    EXPECT_EQ(EntryFilter(criteria).Passes(e), c.passes)
        << "attributes " << c.attr << " folders " << c.showFolders << " hidden " << c.includeHidden;
  }
}

// What the filter tells those who gather entries ahead of it (the
// read-ahead) is what it does: an entry past the gates is asked for its size
// or time exactly under the criteria it says need them, and the gates it
// names are the ones it applies.
TEST_F(FilterClock, SaysWhichCriteriaReadSizeOrTime) {
  const std::string directions[] = {std::string(search::kAtLeast), std::string(search::kAtMost), "x"};
  for (int sizeMode = 0; sizeMode <= 6; ++sizeMode) {
    for (int dateMode = 0; dateMode <= 6; ++dateMode) {
      for (const std::string& direction : directions) {
        Criteria c;
        c.sizeMode = sizeMode;
        c.dateMode = dateMode;
        c.sizeDirection = direction;
        c.fromDate = "2000/01/01";
        c.toDate = "2100/01/01";
        TestEntry e;
        EntryFilter f(c);
        f.Passes(e);
        EXPECT_EQ(EntryFilter::NeedsSizeOrTime(c), e.sizeReads + e.timeReads > 0)
            << "size class " << sizeMode << " date class " << dateMode << " direction " << direction;
        EXPECT_EQ(EntryFilter::NeedsFetch(c, false), EntryFilter::NeedsSizeOrTime(c));
        // A folder (size 0) is asked for nothing but its time, and for that
        // only where a date class reads it.
        c.showFolders = true;
        TestEntry folder;
        folder.attr = fsys::kAttrFolder;
        EntryFilter(c).Passes(folder);
        if (folder.timeReads > 0) {
          EXPECT_TRUE(EntryFilter::NeedsFetch(c, true));
        }
        if (dateMode == 1) {
          EXPECT_FALSE(EntryFilter::NeedsFetch(c, true)) << "size class " << sizeMode;
        }
      }
    }
  }
  for (std::uint32_t attr :
       {0u, fsys::kAttrFolder, fsys::kAttrHidden, fsys::kAttrFolder | fsys::kAttrHidden}) {
    for (int gates = 0; gates < 4; ++gates) {
      Criteria c;
      c.sizeMode = 2;
      c.showFolders = gates & 1;
      c.includeHidden = gates & 2;
      TestEntry e;
      e.attr = attr;
      EntryFilter f(c);
      f.Passes(e);
      EXPECT_EQ(EntryFilter::PassesGates(c, attr), e.sizeReads == 1)
          << "attributes " << attr << " gates " << gates;
    }
  }
}

// Conversions of class-5 texts fail exactly when an entry reaches the test
// that reads them, never earlier.
TEST_F(FilterClock, ConversionsFailOnlyWhenTheirTestIsReached) {
  const std::string emptyDate = "    /  /  ";
  struct Case {
    const char* what;
    Criteria criteria;
    TestEntry entry;
    const char* error;  // nullptr: no error, and the entry fails
  };
  auto with = [](auto change) {
    Criteria c;
    change(c);
    return c;
  };
  auto entry = [](std::uint32_t attr, std::int64_t bytes, fsys::FileTime t) {
    TestEntry e;
    e.attr = attr;
    e.bytes = bytes;
    e.time = t;
    return e;
  };
  const Criteria emptyFrom = with([&](Criteria& c) {
    c.sizeMode = 2;
    c.dateMode = 5;
    c.fromDate = emptyDate;
    c.toDate = "2025/12/31";
  });
  const Criteria emptyTo = with([&](Criteria& c) {
    c.dateMode = 5;
    c.fromDate = "2025/01/01";
    c.toDate = "";
  });
  const Criteria badBound = with([&](Criteria& c) {
    c.sizeMode = 5;
    c.sizeBound = "12a";
    c.dateMode = 5;
    c.fromDate = emptyDate;
  });
  const Criteria badBoundNoDirection = with([&](Criteria& c) {
    c.sizeMode = 5;
    c.sizeDirection = "";
    c.sizeBound = "12a";
  });
  const fsys::FileTime june = Utc(2025, 6, 1);
  Case cases[] = {
      {"folder stopped by the folder gate", emptyFrom, entry(fsys::kAttrFolder, 0, june), nullptr},
      {"hidden file stopped by the hidden gate", emptyFrom, entry(fsys::kAttrHidden, 0, june), nullptr},
      {"file stopped by its size", emptyFrom, entry(0, 200 * kKiB, june), nullptr},
      {"file that reaches the From date", emptyFrom, entry(0, 10, june), "'    /  /  ' is not a valid date"},
      {"file earlier than From: To is not read", emptyTo, entry(0, 10, Utc(2024, 12, 31)), nullptr},
      {"file not earlier than From reads To", emptyTo, entry(0, 10, june), "'' is not a valid date"},
      {"folder before the size bound", badBound, entry(fsys::kAttrFolder, 0, june), nullptr},
      {"file reaches the size bound first", badBound, entry(0, 0, june),
       "'12a' is not a valid integer value"},
      {"no direction: the bound is not read", badBoundNoDirection, entry(0, 0, june), nullptr},
  };
  for (Case& c : cases) {
    if (c.error) {
      try {
        EntryFilter(c.criteria).Passes(c.entry);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const convert::ConversionError& e) {
        EXPECT_STREQ(e.what(), c.error) << c.what;
      }
    } else {
      EXPECT_FALSE(EntryFilter(c.criteria).Passes(c.entry)) << c.what;
    }
  }
  // Stopped before the date test: the time is not even read.
  TestEntry big = entry(0, 200 * kKiB, june);
  EntryFilter(emptyFrom).Passes(big);
  EXPECT_EQ(big.timeReads, 0);
}

// A filter reused over many entries converts its texts once, but still only
// when an entry first reaches them, and again after a reset.
TEST_F(FilterClock, PreparedFilterKeepsItsConversionsPerCriteria) {
  Criteria c;
  c.dateMode = 5;
  c.fromDate = "2025/01/01";
  c.toDate = "2025/12/31";
  EntryFilter filter(c);
  TestEntry e = File(0);
  e.time = Utc(2025, 3, 1);
  EXPECT_TRUE(filter.Passes(e));
  c.toDate = "2025/02/01";
  filter.Reset(c);
  EXPECT_FALSE(filter.Passes(e));
  c.toDate = "bad";
  filter.Reset(c);
  EXPECT_THROW(filter.Passes(e), convert::ConversionError);
}

// ---- The store the search thread reads

// The UI thread changes two fields together while a reader copies them
// entry by entry: every copy it takes holds a pair written together.
TEST(CriteriaStore, ReaderSeesWholeChanges) {
  // Every version, the first included, has keyword and bound equal.
  search::CriteriaStore store([] {
    Criteria c;
    c.keyword = c.sizeBound;
    return c;
  }());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    Criteria local;
    std::uint64_t seen = 0;
    while (!done.load()) {
      if (store.Refresh(local, seen)) {
        ASSERT_EQ(local.keyword, local.sizeBound);
      }
    }
    store.Refresh(local, seen);
    EXPECT_EQ(local.keyword, "2000");
  });
  for (int i = 1; i <= 2000; ++i)
    store.Update([&](Criteria& c) {
      c.keyword = std::to_string(i);
      c.sizeBound = std::to_string(i);
    });
  done = true;
  reader.join();

  Criteria local;
  std::uint64_t seen = 0;
  EXPECT_TRUE(store.Refresh(local, seen));
  EXPECT_FALSE(store.Refresh(local, seen));
  store.Set(Criteria{});
  EXPECT_TRUE(store.Refresh(local, seen));
  EXPECT_EQ(local, Criteria{});
}

}  // namespace
