// Text in code page 936.
//
// Inside the logic every name, path and interface text is a byte string in
// code page 936 (one or two bytes a character). Widgets speak UTF-16 and the
// disk speaks UTF-8; these conversions are strict: a text that cannot be
// carried over exactly says so and is never replaced by a look-alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cp936 {

// A byte from 0x81 to 0xFE opens a two-byte character.
constexpr bool IsLeadByte(unsigned char b) {
  return b >= 0x81 && b <= 0xFE;
}

// Length in bytes of the well-formed UTF-8 sequence at the start of s (not
// empty); 1 when there is none, so that the caller steps over a single bad
// byte.
inline std::size_t Utf8Length(std::string_view s) {
  const unsigned char b = static_cast<unsigned char>(s[0]);
  const std::size_t n = b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 1;
  if (n == 1 || s.size() < n) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}

// The code point of the well-formed UTF-8 sequence of n bytes (2 to 4, from
// Utf8Length) at s; 0xFFFFFFFF for an overlong form or a surrogate.
inline std::uint32_t DecodeUtf8(std::string_view s, std::size_t n) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  std::uint32_t cp;
  if (n == 2) {
    cp = (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  } else if (n == 3) {
    cp = (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFF;
  } else {
    cp = (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0xFFFFFFFF;
  }
  return cp;
}

// The code page 936 form of every character of the Basic Multilingual
// Plane, by code point: 0 where a character has none that converts back to
// it exactly, else its bytes (one byte: below 0x100). Names are converted by
// look-ups in it: a walk converts a million of them.
const std::uint16_t* FormTable();

// Bytes below 0x80 only: such a text is the same in code page 936, on the
// disk (UTF-8) and in every conversion.
inline bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Result of a conversion that may lose something: the best text available,
// and whether it is exact.
struct Lossy {
  std::string text;
  bool exact = true;
};
struct Lossy16 {
  std::u16string text;
  bool exact = true;
};

// On-disk name (UTF-8 bytes, possibly invalid) to code page 936. Characters
// that have no code page 936 form, and invalid bytes, become "?".
Lossy FromDisk(std::string_view disk);
// The same into out, which keeps its room from one name to the next; true
// when exact. A walk converts its names this way without an allocation each.
bool FromDiskInto(std::string_view disk, std::string& out);
// Code page 936 to the on-disk encoding; nothing when the text is not valid
// code page 936.
std::optional<std::string> ToDisk(std::string_view text);

// UTF-16 to code page 936; nothing when a character has no code page 936 form.
std::optional<std::string> FromUtf16(std::u16string_view text);
// Best effort: unrepresentable characters become "?".
Lossy FromUtf16Lossy(std::u16string_view text);
// Code page 936 to UTF-16; nothing on an invalid byte sequence.
std::optional<std::u16string> ToUtf16(std::string_view text);
// Best effort: invalid bytes become U+FFFD.
Lossy16 ToUtf16Lossy(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong form, no surrogate).
bool IsUtf8(std::string_view bytes);

// Number of characters (not bytes): a lead byte and the byte after it count
// as one; a lead byte at the very end counts as one on its own.
std::size_t CharCount(std::string_view text);

// True when position pos of text is the second byte of a two-byte character.
bool IsTrailPosition(std::string_view text, std::size_t pos);

}  // namespace cp936
