// The entry filter: decides for every entry that the folder walk examines
// whether it is listed.
//
// Gates and tests, in this order, the first failure ending the evaluation:
// the folder gate (a folder passes only while folders are shown), the hidden
// gate (a hidden entry passes only while hidden entries are included), the
// size class, the modification-date class and the name keyword. A test that
// is not reached reads nothing: neither the entry's size or time (so the walk
// asks the file system for them only when a size or date class needs them)
// nor the criteria texts it would convert (so a class-5 text that is no
// number or date raises its ConversionError exactly when an entry reaches the
// test that reads it).
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ConversionError.h"
#include "base/FileSystem.h"
#include "search/Criteria.h"

namespace search {

// A local date and time as a number of days since 1899-12-30 00:00 with the
// time of day as the fraction. It is held in whole milliseconds, so that a
// difference counts its whole days exactly (a difference of exactly 7 days is
// never 6.999... days).
struct DateTimeValue {
  std::int64_t ms = 0;

  double days() const { return static_cast<double>(ms) / kMsPerDay; }
  friend auto operator<=>(const DateTimeValue&, const DateTimeValue&) = default;

  static constexpr std::int64_t kMsPerDay = 86'400'000;
};

DateTimeValue MakeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                           int millisecond = 0);
inline DateTimeValue MakeDateTime(const convert::Date& d) {
  return MakeDateTime(d.year, d.month, d.day);
}

// The local date-time value of a file's last-write time.
DateTimeValue LocalModifiedTime(fsys::FileTime utc);
// Now, in local time (the program's clock, which tests may set).
DateTimeValue LocalNow();

// Whole days between two values: the absolute difference with the fraction
// dropped.
inline std::int64_t WholeDaysBetween(DateTimeValue a, DateTimeValue b) {
  const std::int64_t d = a.ms > b.ms ? a.ms - b.ms : b.ms - a.ms;
  return d / DateTimeValue::kMsPerDay;
}

// What the filter needs of an entry. name() is the code page 936 name (the
// best text available); size() and lastWriteTime() may be fetched lazily and
// are asked only when a test needs them. Either may be unknown (empty): the
// file system could not tell it. A class that needs it then cannot be
// decided, and the entry is not listed.
template <class E>
concept FilterEntry = requires(const E& e) {
  { e.attributes() } -> std::convertible_to<std::uint32_t>;
  { e.name() } -> std::convertible_to<std::string_view>;
  { e.size() } -> std::convertible_to<std::optional<std::int64_t>>;
  { e.lastWriteTime() } -> std::convertible_to<std::optional<fsys::FileTime>>;
};

// One set of criteria, prepared for testing many entries: the lowered
// keyword is worked out once, and the class-5 number and dates are converted
// the first time an entry reaches them and then kept. Not thread-safe: one
// filter per thread.
class EntryFilter {
 public:
  EntryFilter() { Reset(Criteria{}); }
  explicit EntryFilter(const Criteria& criteria) { Reset(criteria); }
  void Reset(const Criteria& criteria);
  const Criteria& criteria() const { return c_; }

  template <FilterEntry E>
  bool Passes(const E& e) {
    if (!PassesGates(c_, e.attributes())) return false;
    return SizeMatches(e) && DateMatches(e) && NameMatches(std::string_view(e.name()));
  }

  // What the tests need, for whoever gathers entries ahead of the filter.
  // The gates come first and read nothing but the attributes: an entry with
  // these attributes passes the folder and the hidden gate under criteria c.
  static bool PassesGates(const Criteria& c, std::uint32_t attributes) {
    if ((attributes & fsys::kAttrFolder) && !c.showFolders) return false;
    if ((attributes & fsys::kAttrHidden) && !c.includeHidden) return false;
    return true;
  }
  // Whether an entry that passes the gates is asked for its size or its
  // last-write time under criteria c.
  static bool NeedsSizeOrTime(const Criteria& c) {
    switch (SizeTest(c)) {
      case Test::kReadsEntry:
        return true;
      case Test::kAllPass:
        return DateTest(c) == Test::kReadsEntry;
      default:
        return false;
    }
  }
  // Whether the file system must be asked about such an entry: a folder's
  // size is 0 whatever the file system says, so a folder is asked only when
  // its last-write time may be read (a size class that lets no entry pass
  // never gets that far).
  static bool NeedsFetch(const Criteria& c, bool folder) {
    if (!folder) return NeedsSizeOrTime(c);
    return SizeTest(c) != Test::kNonePass && DateTest(c) == Test::kReadsEntry;
  }

  // Each test on its own; an entry's size or time is read only when the
  // class needs it.
  template <FilterEntry E>
  bool SizeMatches(const E& e) {
    const Test test = SizeTest(c_);
    if (test != Test::kReadsEntry) return test == Test::kAllPass;
    if (c_.sizeMode != 5) {
      const std::optional<std::int64_t> size = e.size();
      return size && SizeInClass(c_.sizeMode, *size);
    }
    const std::int32_t n = SizeBound();
    const std::optional<std::int64_t> size = e.size();
    return size && MegabytesMatch(SizeDirection(c_), n, *size);
  }
  template <FilterEntry E>
  bool DateMatches(const E& e) {
    const Test test = DateTest(c_);
    if (test != Test::kReadsEntry) return test == Test::kAllPass;
    const std::optional<fsys::FileTime> time = e.lastWriteTime();
    if (!time) {
      // Class 5 converts its dates all the same, so that a date text that is
      // no date ends the search at the same entry whatever the file system.
      if (c_.dateMode == 5) FromDate();
      return false;
    }
    return DateMatchesAt(LocalModifiedTime(*time));
  }
  // T is the entry's local modification time; classes 2 to 4 compare it with
  // now, read at the moment of the test.
  bool DateMatchesAt(DateTimeValue t);
  // name: code page 936.
  bool NameMatches(std::string_view name);

 private:
  // What a test does with an entry under some criteria: let every entry
  // pass, let none pass, or read the entry (its size or its time).
  enum class Test { kAllPass, kNonePass, kReadsEntry };
  static Test SizeTest(const Criteria& c) {
    switch (c.sizeMode) {
      case 1:
        return Test::kAllPass;
      case 2:
      case 3:
      case 4:
        return Test::kReadsEntry;
      case 5:
        return SizeDirection(c) == 0 ? Test::kNonePass : Test::kReadsEntry;
      default:
        return Test::kNonePass;
    }
  }
  static Test DateTest(const Criteria& c) {
    if (c.dateMode == 1) return Test::kAllPass;
    return c.dateMode >= 2 && c.dateMode <= 5 ? Test::kReadsEntry : Test::kNonePass;
  }
  static bool SizeInClass(int mode, std::int64_t size);
  static bool MegabytesMatch(int direction, std::int32_t n, std::int64_t size);
  static int SizeDirection(const Criteria& c);  // 1 at least, -1 at most, 0 neither
  std::int32_t SizeBound();                     // may throw ConversionError
  DateTimeValue FromDate();                     // may throw ConversionError
  DateTimeValue ToDate();                       // may throw ConversionError

  Criteria c_;
  std::string loweredKeyword_;
  std::string loweredName_;  // scratch
  std::optional<std::int32_t> sizeBound_;
  std::optional<DateTimeValue> from_, to_;
};

// Lowers the bytes "A" to "Z" (0x41 to 0x5A) and no others, wherever they
// stand, the second byte of a double-byte character included.
void LowerAsciiBytes(std::string_view text, std::string& out);

}  // namespace search
