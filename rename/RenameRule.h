// The rename rule of the rename panel: the two text operations it is built
// from, the rule state shared by the rebuild and the planning, and the
// rebuild itself (the window's guize) as a pure function over the texts of
// the panel's fields. All texts are byte strings in code page 936.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace renaming {

// width minus the length of text (in bytes) copies of fill, followed by text;
// text unchanged (never cut) when it is at least width bytes long.
std::string PadLeft(std::string_view text, int width, std::string_view fill);

// text with every occurrence of pattern replaced by replacement: exact and
// case-sensitive, found from the left, never overlapping, never looking into
// an inserted replacement, and never beginning on the second byte of a
// two-byte character (a byte 0x81 to 0xFE opens one; at the very end it
// stands alone). An empty pattern or text gives text unchanged.
std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

// The occurrences of a pattern in a text, found once, so that the text can
// be rebuilt with many replacements (one per row) without scanning it again.
// AppendTo(out, r) appends exactly what ReplaceAll(text, pattern, r) gives.
class Occurrences {
 public:
  Occurrences(std::string_view text, std::string_view pattern);

  void AppendTo(std::string& out, std::string_view replacement) const;
  std::size_t count() const { return starts_.size(); }

 private:
  std::string text_;
  std::size_t patternSize_ = 0;
  std::vector<std::size_t> starts_;  // positions of the occurrences in text_
};

// State shared by the rebuild and the planning.
struct RuleState {
  std::string Wildcard;                // the wildcard text at the last rebuild
  std::string PreviousWildcard = "*";  // the wildcard the template was last brought in line with
  std::string SequenceValue;           // value for the next name (start value after a rebuild)
  std::string SequenceEnd;             // end value
};

// The texts of the rename panel as the rebuild reads them.
struct RuleFields {
  std::string wildcard;      // sEdit3
  bool numberMode = true;    // sRadioButton11 selected; anything else is letter mode
  std::string widthText;     // sComboBox2: "1", "2" or "3"
  std::string startNumber;   // sEdit4
  std::string endNumber;     // sEdit5
  std::string startLetter;   // sEdit6
  std::string endLetter;     // sEdit7
  std::string templateText;  // sEdit8
};

struct Rebuilt {
  // The template brought in line with the wildcard. The window writes it into
  // sEdit8 only when it differs from the field's text (caret and selection
  // stay otherwise).
  std::string templateText;
  // The four lines of the preview: first name, "....", "....", last name.
  std::array<std::string, 4> preview;
};

// The rebuild, in its order: Wildcard := the wildcard field; the sequence
// values from the fields (number mode: padded to the width with "0", never
// converted; letter mode: as they are); the template follows the wildcard
// (PreviousWildcard replaced by Wildcard); the preview from the new template;
// PreviousWildcard := Wildcard.
// Throws ConversionError when the width text is not an integer (the window's
// fixed list never gives one); Wildcard has been set by then.
Rebuilt Rebuild(const RuleFields& fields, RuleState& state);

}  // namespace renaming
