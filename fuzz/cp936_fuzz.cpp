// Code page 936 conversions over arbitrary bytes: names straight from the
// disk (any bytes, valid UTF-8 or not), texts of the logic (any bytes,
// valid code page 936 or not) and widget texts (any UTF-16 units, lone
// surrogates included).
//
// Invariants:
// - nothing crashes or reads past the end, whatever the bytes (invalid
//   sequences, lone lead bytes, a lead byte at the very end);
// - a conversion says it is exact only when it is: the text comes back
//   unchanged through the opposite strict conversion;
// - strict and best-effort forms agree (a strict form exists exactly when
//   the best-effort one is exact, and then they are the same text);
// - the two ways from code page 936 (to the disk, to UTF-16) accept the same
//   texts and give the same characters;
// - the best-effort UTF-16 text has one unit per character as CharCount
//   counts them, and IsTrailPosition agrees with that count.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Cp936.h"
#include "fuzz/FuzzCheck.h"

namespace {

using fuzzcheck::Escaped;

// Well-formed UTF-8: shortest forms, no surrogates, nothing past U+10FFFF.
bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

// UTF-16 without lone surrogates to UTF-8; nothing when there is one.
std::optional<std::string> Utf8Of(std::u16string_view u) {
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    char32_t cp = u[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= u.size() || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

void CheckDiskName(std::string_view disk) {
  const cp936::Lossy l = cp936::FromDisk(disk);
  const std::string what = "disk name \"" + Escaped(disk) + "\" -> \"" + Escaped(l.text) + "\"";
  if (IsAscii(disk)) FUZZ_CHECK(l.exact && l.text == disk, what);
  FUZZ_CHECK(l.text.size() <= disk.size(), what);
  if (!ValidUtf8(disk)) FUZZ_CHECK(!l.exact, what);
  if (l.exact) {
    const std::optional<std::string> back = cp936::ToDisk(l.text);
    FUZZ_CHECK(back && *back == disk, what);
  }
}

void CheckText(std::string_view text) {
  const std::string what = "text \"" + Escaped(text) + "\"";
  const std::optional<std::string> disk = cp936::ToDisk(text);
  const std::optional<std::u16string> u16 = cp936::ToUtf16(text);
  const cp936::Lossy16 lossy = cp936::ToUtf16Lossy(text);

  FUZZ_CHECK(disk.has_value() == u16.has_value(),
             what + ": the disk and the widgets must accept the same texts");
  FUZZ_CHECK(lossy.exact == u16.has_value(), what);
  if (IsAscii(text)) FUZZ_CHECK(disk && *disk == text, what);
  if (disk) {
    FUZZ_CHECK(ValidUtf8(*disk), what + " -> \"" + Escaped(*disk) + "\"");
    const cp936::Lossy again = cp936::FromDisk(*disk);
    FUZZ_CHECK(again.exact && again.text == text, what + " does not come back from the disk");
    FUZZ_CHECK(*u16 == lossy.text, what);
    const std::optional<std::string> utf8 = Utf8Of(*u16);
    FUZZ_CHECK(utf8 && *utf8 == *disk, what + ": UTF-16 \"" + Escaped(*u16) + "\" and the disk differ");
    const std::optional<std::string> fromWidget = cp936::FromUtf16(*u16);
    FUZZ_CHECK(fromWidget && *fromWidget == text, what + " does not come back from UTF-16");
  }

  // One unit per character, characters as CharCount counts them.
  const std::size_t chars = cp936::CharCount(text);
  FUZZ_CHECK(lossy.text.size() == chars, what + ": " + std::to_string(lossy.text.size()) + " units for " +
                                             std::to_string(chars) + " characters \"" + Escaped(lossy.text) +
                                             "\"");
  // Trail positions by the plain rule: a lead byte with a byte after it
  // takes that byte.
  std::size_t i = 0, starts = 0;
  std::string trail(text.size() + 1, 0);
  while (i < text.size()) {
    ++starts;
    if (cp936::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
      trail[i + 1] = 1;
      i += 2;
    } else {
      ++i;
    }
  }
  FUZZ_CHECK(starts == chars, what);
  for (std::size_t p = 0; p <= text.size(); ++p)
    FUZZ_CHECK(cp936::IsTrailPosition(text, p) == (trail[p] != 0), what + " at " + std::to_string(p));
}

void CheckWidgetText(std::u16string_view u) {
  const std::string what = "UTF-16 \"" + Escaped(u) + "\"";
  const cp936::Lossy l = cp936::FromUtf16Lossy(u);
  const std::optional<std::string> strict = cp936::FromUtf16(u);
  FUZZ_CHECK(l.exact == strict.has_value(), what);
  const std::optional<std::string> utf8 = Utf8Of(u);
  if (!utf8) FUZZ_CHECK(!l.exact, what + ": a lone surrogate cannot be exact");
  bool ascii = true;
  for (char16_t c : u) ascii = ascii && c < 0x80;
  if (ascii) FUZZ_CHECK(l.exact && l.text.size() == u.size(), what);
  if (strict) {
    FUZZ_CHECK(*strict == l.text, what);
    const std::optional<std::u16string> back = cp936::ToUtf16(*strict);
    FUZZ_CHECK(back && *back == u, what + " -> \"" + Escaped(*strict) + "\" does not come back");
    const std::optional<std::string> disk = cp936::ToDisk(*strict);
    FUZZ_CHECK(disk && utf8 && *disk == *utf8, what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input exactly as given, so that a read past its end is caught.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckDiskName(bytes);
  CheckText(bytes);
  // The same bytes as UTF-16 units (little-endian pairs), in a buffer of
  // exactly that many units.
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  CheckWidgetText(units);
  return 0;
}
