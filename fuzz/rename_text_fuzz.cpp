// The two text operations of the rename rule, ReplaceAll and PadLeft, and
// the prepared form of ReplaceAll (Occurrences), over arbitrary texts,
// patterns, replacements, widths and fills.
//
// Invariants of ReplaceAll (checked against a plain reference that tries
// every position from the left):
// - the result is exactly the reference's: matches found from the left,
//   never overlapping, never beginning on the second byte of a two-byte
//   character of the original text, the replacement never scanned again;
// - an empty pattern or text, or a pattern that does not occur, gives the
//   text unchanged; a pattern replaced by itself gives the text unchanged;
// - the length is the text's plus, per match, the difference of lengths;
// - Occurrences gives the same text and counts the same matches.
// Invariants of PadLeft: never shorter than the text, never cut, ends in
// the text, and is padded by exactly width minus length copies of fill.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Cp936.h"
#include "fuzz/FuzzCheck.h"
#include "rename/RenameRule.h"

namespace {

using fuzzcheck::Escaped;

struct Reference {
  std::string text;
  std::size_t matches = 0;
};

Reference NaiveReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
  Reference r;
  if (pattern.empty() || text.empty()) {
    r.text = text;
    return r;
  }
  // Which positions begin a character of the original text.
  std::vector<bool> start(text.size(), false);
  for (std::size_t i = 0; i < text.size();) {
    start[i] = true;
    i += cp936::IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
  }
  std::size_t p = 0;
  while (p < text.size()) {
    if (start[p] && text.substr(p, pattern.size()) == pattern) {
      r.text += replacement;
      ++r.matches;
      p += pattern.size();
    } else {
      r.text += text[p];
      ++p;
    }
  }
  return r;
}

void CheckReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
  const std::string what =
      "ReplaceAll(\"" + Escaped(text) + "\", \"" + Escaped(pattern) + "\", \"" + Escaped(replacement) + "\")";
  const std::string got = renaming::ReplaceAll(text, pattern, replacement);
  const Reference want = NaiveReplaceAll(text, pattern, replacement);
  FUZZ_CHECK(got == want.text, what + " = \"" + Escaped(got) + "\", expected \"" + Escaped(want.text) + "\"");
  if (pattern.empty() || text.find(pattern) == std::string_view::npos) FUZZ_CHECK(got == text, what);
  FUZZ_CHECK(got.size() + want.matches * pattern.size() == text.size() + want.matches * replacement.size(),
             what);
  FUZZ_CHECK(renaming::ReplaceAll(text, pattern, pattern) == text, what + " with the pattern as replacement");

  const renaming::Occurrences occ(text, pattern);
  FUZZ_CHECK(occ.count() == want.matches, what + ": Occurrences counts " + std::to_string(occ.count()));
  std::string prefixed = "prefix";
  occ.AppendTo(prefixed, replacement);
  FUZZ_CHECK(prefixed == "prefix" + got, what + ": Occurrences appends \"" + Escaped(prefixed) + "\"");
}

void CheckPadLeft(std::string_view text, int width, std::string_view fill) {
  const std::string what =
      "PadLeft(\"" + Escaped(text) + "\", " + std::to_string(width) + ", \"" + Escaped(fill) + "\")";
  const std::string got = renaming::PadLeft(text, width, fill);
  FUZZ_CHECK(got.size() >= text.size(), what);
  FUZZ_CHECK(got.compare(got.size() - text.size(), text.size(), text) == 0,
             what + " does not end in the text");
  const std::size_t copies = width > 0 && static_cast<std::size_t>(width) > text.size()
                                 ? static_cast<std::size_t>(width) - text.size()
                                 : 0;
  FUZZ_CHECK(got.size() == text.size() + copies * fill.size(), what + " = \"" + Escaped(got) + "\"");
  for (std::size_t i = 0; i < copies; ++i)
    FUZZ_CHECK(got.compare(i * fill.size(), fill.size(), fill) == 0, what);
  if (fill.size() == 1 && copies > 0) FUZZ_CHECK(got.size() == static_cast<std::size_t>(width), what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Each piece in a buffer of its own size, so that reading past it shows.
  const std::string pattern = in.ConsumeRandomLengthString(16);
  const std::string replacement = in.ConsumeRandomLengthString(16);
  const std::string fill = in.ConsumeRandomLengthString(4);
  // The widths the rename rule reaches (1 to 3) and the edges around them;
  // a width of millions would only measure the allocator.
  const int width = in.ConsumeIntegralInRange<int>(-4, 300);
  const std::string text = in.ConsumeRemainingBytesAsString();
  CheckReplaceAll(text, pattern, replacement);
  CheckPadLeft(text, width, fill);
  CheckPadLeft(pattern, width, "0");
  return 0;
}
