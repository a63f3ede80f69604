/*
 * Parses decimal integers and year/month/day dates strictly, throwing on a text that does not fit
 * as a whole. StrToDate cuts its text at the two slashes, has Part read each piece and checks the
 * ranges itself. Both parsers hand the full input to the error factories, which quote it in the
 * message.
 */
#include "base/ConversionError.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace convert {

namespace {

std::string Quoted(std::string_view text, std::string_view rest) {
  std::string m;
  m.reserve(text.size() + rest.size() + 2);
  m += '\'';
  m.append(text);
  m += '\'';
  m.append(rest);
  return m;
}

}  // namespace

ConversionError ConversionError::InvalidInteger(std::string_view text) {
  return ConversionError(Quoted(text, " is not a valid integer value"));
}

ConversionError ConversionError::InvalidDate(std::string_view text) {
  return ConversionError(Quoted(text, " is not a valid date"));
}

std::int32_t StrToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // An empty text, blanks alone or a lone sign ends here.
  if (i == text.size()) throw ConversionError::InvalidInteger(text);
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw ConversionError::InvalidInteger(text);
    value = value * 10 + (c - '0');
    // Lets 2147483648 through, one past the maximum, since it is valid after a minus sign; testing
    // at each digit also keeps the 64-bit value from overflowing on long input.
    if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1)
      throw ConversionError::InvalidInteger(text);
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) throw ConversionError::InvalidInteger(text);
  return static_cast<std::int32_t>(value);
}

namespace {

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// One number of the date, blanks around it allowed; -1 when there is none.
int Part(std::string_view p) {
  while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
  while (!p.empty() && p.back() == ' ') p.remove_suffix(1);
  // At most four digits, so v stays within 9999.
  if (p.empty() || p.size() > 4) return -1;
  int v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

Date StrToDate(std::string_view text) {
  const std::size_t a = text.find('/');
  const std::size_t b = a == std::string_view::npos ? a : text.find('/', a + 1);
  if (b == std::string_view::npos || text.find('/', b + 1) != std::string_view::npos)
    throw ConversionError::InvalidDate(text);
  const int y = Part(text.substr(0, a));
  const int m = Part(text.substr(a + 1, b - a - 1));
  const int d = Part(text.substr(b + 1));
  // The month is checked before DaysInMonth uses it as an index, and a -1 from Part fails the
  // lower bounds. 2023/02/29 is refused because IsLeap(2023) is false, which leaves 28 days.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
    throw ConversionError::InvalidDate(text);
  return {y, m, d};
}

}  // namespace convert
