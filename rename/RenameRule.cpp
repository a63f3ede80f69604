#include "rename/RenameRule.h"

#include "base/ConversionError.h"
#include "base/Cp936.h"

namespace renaming {

namespace {

// Calls found(pos) for every occurrence of pattern in text that ReplaceAll
// replaces, in order. text and pattern are not empty.
template <typename Found>
void ForEachOccurrence(std::string_view text, std::string_view pattern, Found found) {
  const std::size_t n = text.size();
  std::size_t from = 0;      // where the search for the next candidate starts
  std::size_t boundary = 0;  // a character start at or before every later candidate
  while (true) {
    const std::size_t pos = text.find(pattern, from);
    if (pos == std::string_view::npos) return;
    // Walk the characters up to the candidate: it is a real occurrence only
    // when it begins a character.
    while (boundary < pos)
      boundary += cp936::IsLeadByte(static_cast<unsigned char>(text[boundary])) && boundary + 1 < n ? 2 : 1;
    if (boundary != pos) {  // second byte of a two-byte character
      from = pos + 1;       // == boundary, the next character start
      continue;
    }
    found(pos);
    from = pos + pattern.size();
  }
}

}  // namespace

std::string PadLeft(std::string_view text, int width, std::string_view fill) {
  if (width <= 0 || text.size() >= static_cast<std::size_t>(width)) return std::string(text);
  const std::size_t copies = static_cast<std::size_t>(width) - text.size();
  std::string out;
  out.reserve(copies * fill.size() + text.size());
  for (std::size_t i = 0; i < copies; ++i) out.append(fill);
  out.append(text);
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty() || text.empty()) return std::string(text);
  std::string out;
  std::size_t done = 0;
  ForEachOccurrence(text, pattern, [&](std::size_t pos) {
    if (out.empty()) out.reserve(text.size() + (replacement.size() > pattern.size() ? 16 : 0));
    out.append(text, done, pos - done);
    out.append(replacement);
    done = pos + pattern.size();
  });
  if (done == 0) return std::string(text);
  out.append(text, done, std::string_view::npos);
  return out;
}

Occurrences::Occurrences(std::string_view text, std::string_view pattern)
    : text_(text), patternSize_(pattern.size()) {
  if (pattern.empty() || text.empty()) return;
  ForEachOccurrence(text_, pattern, [&](std::size_t pos) { starts_.push_back(pos); });
}

void Occurrences::AppendTo(std::string& out, std::string_view replacement) const {
  std::size_t done = 0;
  for (std::size_t pos : starts_) {
    out.append(text_, done, pos - done);
    out.append(replacement);
    done = pos + patternSize_;
  }
  out.append(text_, done, std::string::npos);
}

Rebuilt Rebuild(const RuleFields& fields, RuleState& state) {
  state.Wildcard = fields.wildcard;
  if (fields.numberMode) {
    // The width comes from the fixed list; the two fields are padded, not
    // converted, so an empty field gives a run of zeros.
    const int width = convert::StrToInt(fields.widthText);
    state.SequenceValue = PadLeft(fields.startNumber, width, "0");
    state.SequenceEnd = PadLeft(fields.endNumber, width, "0");
  } else {
    state.SequenceValue = fields.startLetter;
    state.SequenceEnd = fields.endLetter;
  }
  Rebuilt out;
  out.templateText = ReplaceAll(fields.templateText, state.PreviousWildcard, state.Wildcard);
  out.preview[0] = ReplaceAll(out.templateText, state.Wildcard, state.SequenceValue);
  out.preview[1] = "....";
  out.preview[2] = "....";
  out.preview[3] = ReplaceAll(out.templateText, state.Wildcard, state.SequenceEnd);
  state.PreviousWildcard = state.Wildcard;
  return out;
}

}  // namespace renaming
