/*
 * Tests entries by size, modification date and keyword, with times turned into local milliseconds
 * so that dates compare as plain integers. Reset must come before any test under new criteria,
 * because it lowers the keyword and drops the converted bound and dates. Those are converted again
 * on first need and then serve all later entries.
 */
#include "search/EntryFilter.h"

#include <algorithm>
#include <chrono>

#include "base/Clock.h"

namespace search {
namespace {

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end: 1970-01-01 becomes year 1969,
  // day 306, and the result is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// 1899-12-30, day 0 of the date-time values, counted from 1970-01-01.
constexpr std::int64_t kDayZero = -25569;

DateTimeValue FromLocal(const fsys::LocalTime& t) {
  return MakeDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

}  // namespace

DateTimeValue MakeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Times that far from now (file times can hold any 64-bit value) are
  // held at some hundred million years, so that the value cannot overflow.
  constexpr std::int64_t kFarthest = 100'000'000'000;
  // At the limit, 10^11 days times 86,400,000 ms is 8.64e18, which still fits in 64 bits.
  const std::int64_t days = std::clamp<std::int64_t>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDayZero, -kFarthest,
      kFarthest);
  const std::int64_t ms =
      ((static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  return DateTimeValue{days * DateTimeValue::kMsPerDay + ms};
}

DateTimeValue LocalModifiedTime(fsys::FileTime utc) {
  return FromLocal(fsys::ToLocalTime(utc));
}

DateTimeValue LocalNow() {
  using namespace std::chrono;
  const auto since = fsclock::Now().time_since_epoch();
  // Rounding down, not toward zero, keeps the nanoseconds from 0 to 999,999,999 even for times
  // before 1970.
  const auto sec = floor<seconds>(since);
  const auto nsec = duration_cast<nanoseconds>(since - sec);
  return LocalModifiedTime(fsys::FileTime{sec.count(), static_cast<std::int32_t>(nsec.count())});
}

void LowerAsciiBytes(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
  }
}

void EntryFilter::Reset(const Criteria& criteria) {
  c_ = criteria;
  LowerAsciiBytes(c_.keyword, loweredKeyword_);
  sizeBound_.reset();
  from_.reset();
  to_.reset();
}

bool EntryFilter::SizeInClass(int mode, std::int64_t size) {
  // Whole kilobytes, fraction dropped: 102,399 bytes count as 99 and pass class 2, 102,400 count
  // as 100 and do not.
  const std::int64_t kb = size / 1024;
  switch (mode) {
    case 2:
      return kb < 100;
    case 3:
      return kb < 1024;
    case 4:
      return kb > 1024;
    default:
      return false;
  }
}

bool EntryFilter::MegabytesMatch(int direction, std::int32_t n, std::int64_t size) {
  // Whole megabytes too: 2,097,151 bytes count as 1, so they pass "at most 1" but not "at least
  // 2".
  const std::int64_t mb = size / 1024 / 1024;
  return direction > 0 ? mb >= n : mb <= n;
}

int EntryFilter::SizeDirection(const Criteria& c) {
  if (c.sizeDirection == kAtLeast) return 1;
  if (c.sizeDirection == kAtMost) return -1;
  return 0;
}

std::int32_t EntryFilter::SizeBound() {
  // If the conversion throws, sizeBound_ stays empty, so the next entry to get here converts and
  // throws again.
  if (!sizeBound_) sizeBound_ = convert::StrToInt(c_.sizeBound);
  return *sizeBound_;
}

DateTimeValue EntryFilter::FromDate() {
  if (!from_) from_ = MakeDateTime(convert::StrToDate(c_.fromDate));
  return *from_;
}

DateTimeValue EntryFilter::ToDate() {
  if (!to_) to_ = MakeDateTime(convert::StrToDate(c_.toDate));
  return *to_;
}

bool EntryFilter::DateMatchesAt(DateTimeValue t) {
  switch (c_.dateMode) {
    case 1:
      return true;
    case 2:
      // The difference has no sign: a time 3 days ahead passes as one 3 days back does, and
      // exactly 7 days fails.
      return WholeDaysBetween(LocalNow(), t) < 7;
    case 3:
      return WholeDaysBetween(LocalNow(), t) < 30;
    case 4:
      return WholeDaysBetween(LocalNow(), t) < 365;
    case 5:
      // To is read only for an entry not earlier than From.
      if (FromDate() > t) return false;
      return t <= ToDate();
    default:
      return false;
  }
}

bool EntryFilter::NameMatches(std::string_view name) {
  if (c_.keyword.empty()) return true;
  if (c_.matchCase) return name.find(c_.keyword) != std::string_view::npos;
  // loweredName_ is a member so that its buffer is reused from one name to the next.
  LowerAsciiBytes(name, loweredName_);
  return std::string_view(loweredName_).find(loweredKeyword_) != std::string_view::npos;
}

}  // namespace search
