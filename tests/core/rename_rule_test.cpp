// The text operations of the rename rule and the rebuild of template and
// preview.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/ConversionError.h"
#include "base/Cp936.h"
#include "rename/RenameRule.h"

namespace {

using renaming::Occurrences;
using renaming::PadLeft;
using renaming::Rebuild;
using renaming::RuleFields;
using renaming::RuleState;

// Two-byte characters whose second byte is an ASCII character of its own.
const std::string kTrailA = "\x81\x41";   // second byte 'A'
const std::string kTrailBs = "\x81\x5C";  // second byte '\'
// Both bytes of this character and of the next are 0x80 or above, so neither can be mistaken for
// ASCII. Written twice, it contains D0 D6 across the boundary, which one case below uses as a
// pattern that must not match.
const std::string kZhong = "\xD6\xD0";    // 中
const std::string kWen = "\xCE\xC4";      // 文

// One row serves two routes to the same result, so expected must hold for ReplaceAll and for
// Occurrences with AppendTo alike.
struct ReplaceCase {
  const char* label;
  std::string text, pattern, replacement, expected;
};

TEST(ReplaceAll, Cases) {
  const std::vector<ReplaceCase> cases = {
      {"wildcard replaced", "ABC*cbd", "*", "0", "ABC0cbd"},
      {"* to #", "ABC*cbd", "*", "#", "ABC#cbd"},
      {"# to A", "ABC#cbd", "#", "A", "ABCAcbd"},
      {"A everywhere", "ABCAcbd", "A", "0", "0BC0cbd"},
      {"A on to #", "ABCAcbd", "A", "#", "#BC#cbd"},
      {"* to ***", "ABC*cbd", "*", "***", "ABC***cbd"},
      {"*** back to *", "ABC***cbd", "***", "*", "ABC*cbd"},
      {"empty pattern", "ABC*cbd", "", "x", "ABC*cbd"},
      {"empty text", "", "*", "x", ""},
      {"empty replacement", "ABC*cbd*", "*", "", "ABCcbd"},
      {"no occurrence", "ABCcbd", "*", "0", "ABCcbd"},
      {"case-sensitive", "abcABC", "a", "_", "_bcABC"},
      {"replacement not scanned again", "a*b*", "*", "**", "a**b**"},
      {"no overlaps, from the left", "aaaaa", "aa", "b", "bba"},
      {"pattern longer than text", "ab", "abc", "x", "ab"},
      {"whole text", "*", "*", "12", "12"},
      {"second byte A is no match", kTrailA + "A" + kTrailA, "A", "0", kTrailA + "0" + kTrailA},
      {"second byte \\ is no match", "x" + kTrailBs + "\\", "\\", "/", "x" + kTrailBs + "/"},
      {"scan goes on one byte further", kTrailA + "AA", "AA", "x", kTrailA + "x"},
      {"pattern across two characters", kZhong + kZhong, "\xD0\xD6", "x", kZhong + kZhong},
      {"lead byte opens a pair even when invalid", "\x81*", "*", "#", "\x81*"},
      {"lone lead byte at the end", "A\x81", "\x81", "x", "Ax"},
      {"two-byte pattern", kZhong + kWen + "*" + kZhong + kWen, kZhong + kWen, "x", "x*x"},
      {"two-byte replacement", "ABC*cbd", "*", kZhong, "ABC" + kZhong + "cbd"},
      {"after a match the pairs still count", "A" + kTrailA + "A" + kTrailA + "A", "A", "x",
       "x" + kTrailA + "x" + kTrailA + "x"},
      {"match ending inside a pair",
       "A\x81"
       "AA",
       "A\x81", "x", "xAA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(renaming::ReplaceAll(c.text, c.pattern, c.replacement), c.expected);
    // The positions are found from text and pattern alone; the replacement comes in only with
    // AppendTo. As that call appends, rebuilt has to start empty for the comparison to hold.
    const Occurrences occ(c.text, c.pattern);
    std::string rebuilt;
    occ.AppendTo(rebuilt, c.replacement);
    EXPECT_EQ(rebuilt, c.expected);
  }
}

// The plain definition, one position at a time, with the character test of
// the code page module.
std::string ReferenceReplace(const std::string& text, const std::string& pattern, const std::string& repl) {
  // An empty pattern would compare equal at every position and advance i by zero, so the loop
  // below would never end. Returning the text unchanged is also the result the table expects.
  if (pattern.empty() || text.empty()) return text;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Only the start of a match is tested for lying inside a character; its end may split a pair.
    // compare shortens the range at the end of the text, so a pattern longer than the remainder is
    // simply unequal.
    if (text.compare(i, pattern.size(), pattern) == 0 && !cp936::IsTrailPosition(text, i)) {
      out += repl;
      // Skipping the whole match rules out overlaps: "aaaaa" with "aa" matches at 0 and 2, and the
      // last "a" is copied, giving "bba" for the replacement "b".
      i += pattern.size();
    } else {
      // The step is one byte, not one character. In 81 41 41 41 with the pattern "AA", index 1
      // compares equal but is a second byte, so the match is taken at index 2.
      out += text[i++];
    }
  }
  return out;
}

TEST(ReplaceAll, AgreesWithThePlainDefinitionOnMixedText) {
  // Lone lead bytes and plain ASCII are separate pieces, so pairs also form where pieces meet:
  // "\x81" followed by "A" becomes one character. This produces valid, broken and shifted pairs
  // without listing them.
  const std::vector<std::string> pieces = {"A", "*", "\\", "\x81", "\x41", "\x5C", kZhong, "\xD0", "a", "."};
  // The fixed seed makes a failing round come up again on the next run with the same library.
  std::mt19937 rng(936);
  auto make = [&](int maxPieces) {
    std::string s;
    // Zero pieces is a possible draw, so empty texts, patterns and replacements are covered as
    // well.
    const int n = std::uniform_int_distribution<int>(0, maxPieces)(rng);
    for (int i = 0; i < n; ++i)
      s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    return s;
  };
  for (int round = 0; round < 5000; ++round) {
    // The three declarators are initialised from left to right, so the draws from rng keep a fixed
    // order. Short patterns over few pieces make real matches frequent.
    const std::string text = make(12), pattern = make(2), repl = make(2);
    const std::string expected = ReferenceReplace(text, pattern, repl);
    ASSERT_EQ(renaming::ReplaceAll(text, pattern, repl), expected)
        << "text " << testing::PrintToString(text) << " pattern " << testing::PrintToString(pattern);
    std::string rebuilt;
    Occurrences(text, pattern).AppendTo(rebuilt, repl);
    ASSERT_EQ(rebuilt, expected);
  }
}

// The width counts bytes, and the number of fill copies is the width minus the byte length of the
// text. "x" at width 3 therefore gets two copies of "ab" and ends up five bytes long.
struct PadCase {
  const char* label;
  std::string text;
  int width;
  std::string fill, expected;
};

TEST(PadLeft, Cases) {
  const std::vector<PadCase> cases = {
      {"short text", "5", 3, "0", "005"},
      {"longer text is never cut", "100", 1, "0", "100"},
      {"exact width", "12", 2, "0", "12"},
      {"empty text", "", 2, "0", "00"},
      {"zeros before the minus sign", "-1", 3, "0", "0-1"},
      {"length counts bytes", kZhong, 3, "0", "0" + kZhong},
      {"width zero", "", 0, "0", ""},
      {"negative width", "7", -2, "0", "7"},
      {"fill of two bytes repeated", "x", 3, "ab", "ababx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PadLeft(c.text, c.width, c.fill), c.expected);
  }
}

// The panel as the window starts.
RuleFields StartFields() {
  RuleFields f;
  f.wildcard = "*";
  // Number mode makes the preview use the number fields; the letters set below have no effect
  // until a test switches the mode off.
  f.numberMode = true;
  f.widthText = "1";
  f.startNumber = "0";
  f.endNumber = "3";
  f.startLetter = "a";
  f.endLetter = "z";
  f.templateText = "ABC*cbd";
  return f;
}

TEST(Rebuild, StartValuesGiveTheWindowsFirstPreview) {
  RuleState state;
  const auto out = Rebuild(StartFields(), state);
  EXPECT_EQ(out.templateText, "ABC*cbd");
  // Slots 0 and 3 carry the first and last name of the sequence, and the two between them are
  // fixed dots.
  EXPECT_EQ(out.preview, (std::array<std::string, 4>{"ABC0cbd", "....", "....", "ABC3cbd"}));
  EXPECT_EQ(state.Wildcard, "*");
  EXPECT_EQ(state.PreviousWildcard, "*");
  EXPECT_EQ(state.SequenceValue, "0");
  EXPECT_EQ(state.SequenceEnd, "3");
}

// A run of rebuilds on one state, each on the template the window wrote back
// after the one before (or on a template the user typed).
struct WildcardStep {
  // An absent typedTemplate keeps the template returned by the step before; a present one replaces
  // it before the rebuild, as typing would.
  std::string wildcard;
  std::optional<std::string> typedTemplate;
  std::string expectedTemplate, first, last;
};

struct WildcardRun {
  const char* label;
  std::vector<WildcardStep> steps;
};

// Replacing the old wildcard also catches characters that were ordinary text. Once "A" is the
// wildcard in "ABCAcbd", the change to "#" turns both into "#BC#cbd", and the original first
// letter is lost.
TEST(Rebuild, TemplateFollowsTheWildcard) {
  const std::vector<WildcardRun> runs = {
      {"* to # to A to #",
       {{"#", {}, "ABC#cbd", "ABC0cbd", "ABC3cbd"},
        {"A", {}, "ABCAcbd", "0BC0cbd", "3BC3cbd"},
        {"#", {}, "#BC#cbd", "0BC0cbd", "3BC3cbd"}}},
      {"several characters at one key release", {{"***", {}, "ABC***cbd", "ABC0cbd", "ABC3cbd"}}},
      {"empty wildcard removes it, a later one is not put back",
       {{"", {}, "ABCcbd", "ABCcbd", "ABCcbd"},
        {"#", {}, "ABCcbd", "ABCcbd", "ABCcbd"},
        {"#", "AB#", "AB#", "AB0", "AB3"}}},
      {"template without the wildcard", {{"*", "plain", "plain", "plain", "plain"}}},
      {"wildcard never found inside a character",
       {{"A", kTrailA + "*", kTrailA + "A", kTrailA + "0", kTrailA + "3"},
        {"\\", kTrailBs + "\\", kTrailBs + "\\", kTrailBs + "0", kTrailBs + "3"}}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.label);
    // State and fields live for a whole run and start afresh for the next, since each step depends
    // on the wildcard remembered from the one before.
    RuleState state;
    RuleFields fields = StartFields();
    for (std::size_t i = 0; i < run.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const auto& step = run.steps[i];
      fields.wildcard = step.wildcard;
      if (step.typedTemplate) fields.templateText = *step.typedTemplate;
      const auto out = Rebuild(fields, state);
      EXPECT_EQ(out.templateText, step.expectedTemplate);
      EXPECT_EQ(out.preview[0], step.first);
      EXPECT_EQ(out.preview[3], step.last);
      EXPECT_EQ(state.Wildcard, step.wildcard);
      // After a completed rebuild both members hold the current wildcard, so the next step knows
      // what to look for. If that is empty, nothing is found and a later wildcard is not inserted.
      EXPECT_EQ(state.PreviousWildcard, step.wildcard);
      // Without this, the second step would look for "#" in the initial "ABC*cbd" and find nothing
      // to replace.
      fields.templateText = out.templateText;  // what the window writes back
    }
  }
}

// Both the number and the letter fields are given in every row, with numberMode deciding which
// pair reaches the preview.
struct SequenceCase {
  const char* label;
  bool numberMode;
  std::string width, start, end, startLetter, endLetter;
  std::string first, last;
};

TEST(Rebuild, SequenceFieldsAndWidth) {
  const std::vector<SequenceCase> cases = {
      {"start 5 at width 3", true, "3", "5", "3", "a", "z", "ABC005cbd", "ABC003cbd"},
      {"start 100 at width 1", true, "1", "100", "3", "a", "z", "ABC100cbd", "ABC3cbd"},
      {"empty start at width 2", true, "2", "", "", "a", "z", "ABC00cbd", "ABC00cbd"},
      {"number fields are not converted", true, "2", "x", "-1", "a", "z", "ABC0xcbd", "ABC-1cbd"},
      {"letters unchanged and unpadded", false, "3", "5", "9", "a", "z", "ABCacbd", "ABCzcbd"},
      {"empty letters", false, "1", "0", "3", "", "", "ABCcbd", "ABCcbd"},
  };
  // Padding works on the text as entered: "x" at width 2 becomes "0x", while "-1" already has two
  // bytes and stays. In letter mode even width 3 adds nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RuleFields f = StartFields();
    f.numberMode = c.numberMode;
    f.widthText = c.width;
    f.startNumber = c.start;
    f.endNumber = c.end;
    f.startLetter = c.startLetter;
    f.endLetter = c.endLetter;
    // A new state for each case keeps the wildcard at its starting value, so only the sequence and
    // the width vary.
    RuleState state;
    const auto out = Rebuild(f, state);
    EXPECT_EQ(out.preview[0], c.first);
    EXPECT_EQ(out.preview[3], c.last);
    EXPECT_EQ(out.preview[1], "....");
    EXPECT_EQ(out.preview[2], "....");
  }
}

TEST(Rebuild, WidthThatIsNoNumberStopsAfterTakingTheWildcard) {
  RuleFields f = StartFields();
  f.wildcard = "#";
  f.widthText = "";
  RuleState state;
  try {
    Rebuild(f, state);
    // FAIL leaves the test function at once, so the state checks after the handler run only when
    // the error was thrown.
    FAIL() << "no error";
  } catch (const convert::ConversionError& e) {
    EXPECT_STREQ(e.what(), "'' is not a valid integer value");
  }
  // The new wildcard is stored before the width is converted, but PreviousWildcard has not moved
  // on when the error is thrown. It still names the "*" that the template contains.
  EXPECT_EQ(state.Wildcard, "#");
  EXPECT_EQ(state.PreviousWildcard, "*");
}

}  // namespace
