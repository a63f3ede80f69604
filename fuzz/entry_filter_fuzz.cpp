// The entry filter over arbitrary entries (attributes, names, sizes and
// last-write times of any value a file system can hold) and arbitrary
// criteria (any class numbers, keyword, direction, bound and date texts).
//
// Invariants:
// - nothing crashes and no arithmetic overflows, whatever the values;
// - the only error ever raised is ConversionError, and only when an entry
//   reaches the test whose text does not convert (the class-5 bound, the
//   class-5 from date, the class-5 to date for an entry not before the from
//   date);
// - gate order: an entry stopped by the folder or hidden gate is refused
//   without reading its size or time and without any conversion; the size
//   is read only for a size class that compares it, the time only after the
//   size test passed and for a date class that compares it;
// - size classes and the keyword give what their plain definition gives;
// - one prepared filter used for every entry decides exactly as a filter
//   made afresh for each entry (what it keeps between entries changes no
//   decision and no error).
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/ConversionError.h"
#include "base/FileSystem.h"
#include "fuzz/FuzzCheck.h"
#include "search/Criteria.h"
#include "search/EntryFilter.h"

namespace {

using fuzzcheck::Escaped;

struct FakeEntry {
  std::uint32_t attrs = 0;
  std::string nameText;
  std::int64_t bytes = 0;
  fsys::FileTime time;
  bool sizeKnown = true, timeKnown = true;  // the file system could tell them
  mutable bool sizeRead = false;
  mutable bool timeRead = false;

  std::uint32_t attributes() const { return attrs; }
  const std::string& name() const { return nameText; }
  std::optional<std::int64_t> size() const {
    sizeRead = true;
    if (!sizeKnown) return std::nullopt;
    return bytes;
  }
  std::optional<fsys::FileTime> lastWriteTime() const {
    timeRead = true;
    if (!timeKnown) return std::nullopt;
    return time;
  }
};

std::string Pick(FuzzedDataProvider& in, std::initializer_list<const char*> texts, std::size_t randomLength) {
  if (in.ConsumeBool()) {
    const std::size_t i = in.ConsumeIntegralInRange<std::size_t>(0, texts.size() - 1);
    return *(texts.begin() + i);
  }
  return in.ConsumeRandomLengthString(randomLength);
}

bool Converts(std::string_view bound) {
  try {
    convert::StrToInt(bound);
    return true;
  } catch (const convert::ConversionError&) {
    return false;
  }
}
bool IsDate(std::string_view text) {
  try {
    convert::StrToDate(text);
    return true;
  } catch (const convert::ConversionError&) {
    return false;
  }
}

std::string Describe(const search::Criteria& c) {
  return "criteria{folders " + std::to_string(c.showFolders) + " hidden " + std::to_string(c.includeHidden) +
         " case " + std::to_string(c.matchCase) + " keyword \"" + Escaped(c.keyword) + "\" size " +
         std::to_string(c.sizeMode) + " \"" + Escaped(c.sizeDirection) + "\" \"" + Escaped(c.sizeBound) +
         "\" date " + std::to_string(c.dateMode) + " \"" + Escaped(c.fromDate) + "\" \"" + Escaped(c.toDate) +
         "\"}";
}
std::string Describe(const FakeEntry& e) {
  return "entry{attrs " + std::to_string(e.attrs) + " name \"" + Escaped(e.nameText) + "\" size " +
         (e.sizeKnown ? std::to_string(e.bytes) : "unknown") + " time " +
         (e.timeKnown ? std::to_string(e.time.sec) + "." + std::to_string(e.time.nsec) : "unknown") + "}";
}

// The plain definitions of the size classes and of the keyword.
std::optional<bool> SizeClass(const search::Criteria& c, std::int64_t size) {
  switch (c.sizeMode) {
    case 1:
      return true;
    case 2:
      return size / 1024 < 100;
    case 3:
      return size / 1024 < 1024;
    case 4:
      return size / 1024 > 1024;
    default:
      return std::nullopt;  // class 5 depends on the bound; others let nothing pass
  }
}
bool KeywordMatches(const search::Criteria& c, std::string_view name) {
  if (c.keyword.empty()) return true;
  if (c.matchCase) return name.find(c.keyword) != std::string_view::npos;
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  };
  return lower(name).find(lower(c.keyword)) != std::string::npos;
}

struct Outcome {
  bool passed = false;
  std::optional<std::string> error;
};

template <class Decide>
Outcome Run(Decide decide) {
  Outcome o;
  try {
    o.passed = decide();
  } catch (const convert::ConversionError& e) {
    o.error = e.what();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);

  // Now: a fixed day, moved by the input within the range of the clock
  // (nanoseconds since 1970 in 64 bits: about 292 years either way).
  const std::int64_t nowSec =
      1717243200 + in.ConsumeIntegralInRange<std::int64_t>(-6'000'000'000, 7'000'000'000);
  fsclock::SetNowForTesting([nowSec] { return fsclock::TimePoint(std::chrono::seconds(nowSec)); });

  search::Criteria c;
  c.showFolders = in.ConsumeBool();
  c.includeHidden = in.ConsumeBool();
  c.matchCase = in.ConsumeBool();
  c.keyword = Pick(in, {"", "a", "A", "txt", "\xD6\xD0", "\x81\x41", "\x81"}, 8);
  c.sizeMode = in.ConsumeIntegralInRange<int>(-1, 6);
  c.dateMode = in.ConsumeIntegralInRange<int>(-1, 6);
  c.sizeDirection = Pick(in, {"\xD6\xC1\xC9\xD9", "\xD6\xC1\xB6\xE0", ""}, 6);
  c.sizeBound = Pick(in, {"0", "1", "100", "", "2147483647", "-2147483648", "2147483648", " 7", "x"}, 12);
  const std::initializer_list<const char*> dates = {
      "2024/06/01", "    /  /  ", "2024/02/29", "2023/02/29", "1/1/1", "9999/12/31",
      "0001/01/01", "0000/01/01", "2024/13/01", "2024/1/1/",  ""};
  c.fromDate = Pick(in, dates, 12);
  c.toDate = Pick(in, dates, 12);

  std::vector<FakeEntry> entries(in.ConsumeIntegralInRange<std::size_t>(1, 12));
  for (FakeEntry& e : entries) {
    e.attrs = in.ConsumeBool()
                  ? in.ConsumeIntegral<std::uint32_t>()
                  : (in.ConsumeBool() ? fsys::kAttrFolder : 0) | (in.ConsumeBool() ? fsys::kAttrHidden : 0);
    e.nameText = in.ConsumeRandomLengthString(16);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
      case 0:
        e.bytes = in.ConsumeIntegralInRange<std::int64_t>(0, std::int64_t{1} << 40);
        break;
      case 1:
        e.bytes = in.ConsumeIntegral<std::int64_t>();  // what a broken or hostile file system may report
        break;
      default:
        e.bytes = std::int64_t{1024} * in.ConsumeIntegralInRange<std::int64_t>(0, 4096);
    }
    // Last-write times: file systems hold seconds as a signed 64-bit number
    // (tmpfs and btrfs keep any value a program sets).
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:
        e.time.sec = nowSec + in.ConsumeIntegralInRange<std::int64_t>(-400LL * 86400, 400LL * 86400);
        break;
      case 1:
        e.time.sec = in.ConsumeIntegralInRange<std::int64_t>(-(std::int64_t{1} << 31), 15032385535LL);
        break;
      case 2: {
        // Near the edges of what the calendar arithmetic holds: the ends of
        // 64 bits, and the years where a 32-bit year runs out.
        static const std::int64_t kEdges[] = {std::numeric_limits<std::int64_t>::min(),
                                              std::numeric_limits<std::int64_t>::max(),
                                              std::int64_t{1} << 55,
                                              -(std::int64_t{1} << 55),
                                              67767976233316800,    // about the year 2,147,483,648
                                              -67768040609740800};  // about the year -2,147,483,648
        const std::int64_t edge = kEdges[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kEdges) - 1)];
        const std::int64_t offset =
            in.ConsumeIntegralInRange<std::int64_t>(-(std::int64_t{1} << 36), std::int64_t{1} << 36);
        e.time.sec = (offset > 0 && edge > std::numeric_limits<std::int64_t>::max() - offset) ||
                             (offset < 0 && edge < std::numeric_limits<std::int64_t>::min() - offset)
                         ? edge
                         : edge + offset;
        break;
      }
      default:
        e.time.sec = in.ConsumeIntegral<std::int64_t>();
    }
    e.time.nsec = in.ConsumeIntegralInRange<std::int32_t>(0, 999'999'999);
    // Now and then the file system cannot tell them (a failed statx).
    e.sizeKnown = in.ConsumeIntegralInRange<int>(0, 7) != 0;
    e.timeKnown = in.ConsumeIntegralInRange<int>(0, 7) != 0;
  }

  const std::string what = Describe(c);
  const bool boundOk = Converts(c.sizeBound);
  const int direction = c.sizeDirection == search::kAtLeast ? 1 : c.sizeDirection == search::kAtMost ? -1 : 0;

  search::EntryFilter prepared(c);
  for (const FakeEntry& proto : entries) {
    const std::string about = what + " " + Describe(proto);

    FakeEntry fresh = proto;
    const Outcome once = Run([&] { return search::EntryFilter(c).Passes(fresh); });
    FakeEntry reused = proto;
    const Outcome kept = Run([&] { return prepared.Passes(reused); });
    FUZZ_CHECK(once.passed == kept.passed && once.error == kept.error,
               about + ": the prepared filter decides otherwise");
    FUZZ_CHECK(fresh.sizeRead == reused.sizeRead && fresh.timeRead == reused.timeRead, about);

    const bool gated = ((proto.attrs & fsys::kAttrFolder) && !c.showFolders) ||
                       ((proto.attrs & fsys::kAttrHidden) && !c.includeHidden);
    if (gated) {
      FUZZ_CHECK(!once.passed && !once.error && !fresh.sizeRead && !fresh.timeRead,
                 about + ": a gate must refuse before any test");
      continue;
    }

    // The size test.
    const bool sizeCompared =
        (c.sizeMode >= 2 && c.sizeMode <= 4) || (c.sizeMode == 5 && direction != 0 && boundOk);
    FUZZ_CHECK(fresh.sizeRead == sizeCompared, about + ": size read " + std::to_string(fresh.sizeRead));
    std::optional<bool> sizePasses = SizeClass(c, proto.bytes);
    if (c.sizeMode == 5) {
      if (direction == 0) {
        sizePasses = false;
      } else if (!boundOk) {
        FUZZ_CHECK(once.error && *once.error == convert::ConversionError::InvalidInteger(c.sizeBound).what(),
                   about);
        FUZZ_CHECK(!fresh.timeRead, about);
        continue;
      } else {
        const std::int64_t mb = proto.bytes / 1024 / 1024;
        const std::int32_t n = convert::StrToInt(c.sizeBound);
        sizePasses = direction > 0 ? mb >= n : mb <= n;
      }
    }
    if (!sizePasses) sizePasses = false;                       // classes outside 1 to 5
    if (sizeCompared && !proto.sizeKnown) sizePasses = false;  // cannot be decided: not listed
    if (!*sizePasses) {
      FUZZ_CHECK(!once.passed && !once.error && !fresh.timeRead, about + ": the size test refused");
      continue;
    }

    // The date test.
    const bool dateCompared = c.dateMode >= 2 && c.dateMode <= 5;
    FUZZ_CHECK(fresh.timeRead == dateCompared, about + ": time read " + std::to_string(fresh.timeRead));
    if (c.dateMode < 1 || c.dateMode > 5) {
      FUZZ_CHECK(!once.passed && !once.error, about);
      continue;
    }
    if (c.dateMode == 5) {
      if (!IsDate(c.fromDate)) {
        // Converted whether or not the time is known.
        FUZZ_CHECK(once.error && *once.error == convert::ConversionError::InvalidDate(c.fromDate).what(),
                   about);
        continue;
      }
      const search::DateTimeValue t = search::LocalModifiedTime(proto.time);
      const search::DateTimeValue from = search::MakeDateTime(convert::StrToDate(c.fromDate));
      if (proto.timeKnown && from <= t && !IsDate(c.toDate)) {
        FUZZ_CHECK(once.error && *once.error == convert::ConversionError::InvalidDate(c.toDate).what(),
                   about);
        continue;
      }
    }
    FUZZ_CHECK(!once.error, about + ": unexpected error \"" + Escaped(once.error.value_or("")) + "\"");
    if (dateCompared && !proto.timeKnown) {
      FUZZ_CHECK(!once.passed, about + ": an unknown time cannot pass a date class");
      continue;
    }

    // The keyword decides once the classes have let the entry through.
    bool datePasses = true;
    if (c.dateMode != 1) {
      search::Criteria dateOnly = c;
      search::EntryFilter f(dateOnly);
      datePasses = f.DateMatchesAt(search::LocalModifiedTime(proto.time));
    }
    FUZZ_CHECK(once.passed == (datePasses && KeywordMatches(c, proto.nameText)),
               about + ": decided " + std::to_string(once.passed));
  }
  fsclock::SetNowForTesting(nullptr);
  return 0;
}
