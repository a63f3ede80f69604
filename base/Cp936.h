// Text in code page 936.
//
// Inside the logic every name, path and interface text is a byte string in
// code page 936 (one or two bytes a character). Widgets speak UTF-16 and the
// disk speaks UTF-8; these conversions are strict: a text that cannot be
// carried over exactly says so and is never replaced by a look-alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cp936 {

// A byte from 0x81 to 0xFE opens a two-byte character.
constexpr bool IsLeadByte(unsigned char b) {
  return b >= 0x81 && b <= 0xFE;
}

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

// Number of characters (not bytes): a lead byte and the byte after it count
// as one; a lead byte at the very end counts as one on its own.
std::size_t CharCount(std::string_view text);

// True when position pos of text is the second byte of a two-byte character.
bool IsTrailPosition(std::string_view text, std::size_t pos);

}  // namespace cp936
