// New-name planning over the rows, as "Ready" runs it: the rebuild first,
// then planning from the state it left.
#include "rename/Planning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ConversionError.h"
#include "rename/RenameRule.h"

namespace {

using renaming::PlanFields;
using renaming::RuleFields;
using renaming::RuleState;

// The panel as the window starts.
RuleFields StartFields() {
  // numberMode is not set here, so the default in RuleFields decides it. The number cases need
  // that default to mean numbers, since of the helpers below only Letters() sets it.
  RuleFields f;
  f.wildcard = "*";
  f.widthText = "1";
  f.startNumber = "0";
  f.endNumber = "3";
  f.startLetter = "a";
  f.endLetter = "z";
  f.templateText = "ABC*cbd";
  return f;
}

// One click on "Ready": rebuild, then plan from the rebuilt template.
std::vector<std::string> Ready(const RuleFields& f, bool keepExtension, RuleState& state,
                               const std::vector<std::string>& names) {
  // Rebuild goes first because it puts the padded start value into state.SequenceValue, where
  // planning picks it up. For start 3 at width 2 that is "03".
  const auto rebuilt = renaming::Rebuild(f, state);
  const PlanFields p{rebuilt.templateText, f.startNumber, f.endNumber,
                     f.widthText,          f.numberMode,  keepExtension};
  return renaming::Plan(p, state, names);
}

std::vector<std::string> Rows(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("row" + std::to_string(i));
  return names;
}

struct PlanCase {
  const char* label;
  RuleFields fields;
  bool keepExtension;
  std::vector<std::string> names;
  std::vector<std::string> expected;
  std::string valueAfter;  // SequenceValue one step past the last row
};

RuleFields Numbers(std::string templ, std::string start, std::string end, std::string width) {
  RuleFields f = StartFields();
  f.templateText = std::move(templ);
  f.startNumber = std::move(start);
  f.endNumber = std::move(end);
  f.widthText = std::move(width);
  return f;
}

RuleFields Letters(std::string templ, std::string start, std::string end) {
  RuleFields f = StartFields();
  f.numberMode = false;
  f.templateText = std::move(templ);
  f.startLetter = std::move(start);
  f.endLetter = std::move(end);
  return f;
}

// The template is left alone, so it can still hold "*" while the wildcard is "" or "A". Both table
// cases expect the "*" to give way: to nothing for "", to the number for "A".
RuleFields WithWildcard(RuleFields f, std::string wildcard) {
  f.wildcard = std::move(wildcard);
  return f;
}

// Two plain extensions, none at all, and a name with two dots, of which just .gz is kept.
const std::vector<std::string> kFour = {"a.txt", "b.jpg", "c", "d.tar.gz"};

// The count goes up when start is below end and down otherwise, equal values included. The end
// sets the direction but does not stop the count: 0 to 3 over six rows reaches 5. Zeros go in
// front of the whole text, sign included, so -1 at width 3 is 0-1, while -10 already fills it. The
// first name uses the start text, padded; later ones come from the converted number, so 007 is
// followed by 8 at width 1.
TEST(Plan, Cases) {
  // Letters step by byte value, so Z (90) to a (97) goes up through the signs between them, and
  // going down 0xFF follows 0x00. Strings with a zero byte are built with an explicit length, as a
  // plain literal would end there. The literal "\x81\x41" is split before its digit because a hex
  // escape takes in all hex digits that follow it.
  const std::vector<PlanCase> cases = {
      {"start values with extension",
       StartFields(),
       true,
       kFour,
       {"ABC0cbd.txt", "ABC1cbd.jpg", "ABC2cbd", "ABC3cbd.gz"},
       "4"},
      {"start values without extension",
       StartFields(),
       false,
       kFour,
       {"ABC0cbd", "ABC1cbd", "ABC2cbd", "ABC3cbd"},
       "4"},
      {"3 down to 0 at width 2",
       Numbers("ABC*cbd", "3", "0", "2"),
       false,
       Rows(5),
       {"ABC03cbd", "ABC02cbd", "ABC01cbd", "ABC00cbd", "ABC-1cbd"},
       "-2"},
      {"equal start and end count down",
       Numbers("*", "0", "0", "1"),
       false,
       Rows(3),
       {"0", "-1", "-2"},
       "-3"},
      {"past the end value",
       Numbers("*", "0", "3", "1"),
       false,
       Rows(6),
       {"0", "1", "2", "3", "4", "5"},
       "6"},
      {"short of the end value", Numbers("*", "0", "9", "1"), false, Rows(3), {"0", "1", "2"}, "3"},
      {"first name as typed", Numbers("*", "007", "9", "1"), false, Rows(3), {"007", "8", "9"}, "10"},
      {"down from 0 at width 3",
       Numbers("*", "0", "0", "3"),
       false,
       Rows(12),
       {"000", "0-1", "0-2", "0-3", "0-4", "0-5", "0-6", "0-7", "0-8", "0-9", "-10", "-11"},
       "-12"},
      {"down from 0 at width 2", Numbers("*", "0", "0", "2"), false, Rows(3), {"00", "-1", "-2"}, "-3"},
      {"999 grows at width 3",
       Numbers("*", "998", "999", "3"),
       false,
       Rows(3),
       {"998", "999", "1000"},
       "1001"},
      {"999 grows at width 1",
       Numbers("*", "998", "999", "1"),
       false,
       Rows(3),
       {"998", "999", "1000"},
       "1001"},
      {"counter wraps at 32 bits",
       Numbers("*", "2147483646", "2147483647", "1"),
       false,
       Rows(3),
       {"2147483646", "2147483647", "-2147483648"},
       "-2147483647"},
      {"template without the wildcard",
       Numbers("same", "0", "3", "1"),
       true,
       {"a.txt", "c"},
       {"same.txt", "same"},
       "2"},
      {"empty wildcard removes the previous one",
       WithWildcard(StartFields(), ""),
       true,
       {"a.txt", "c"},
       {"ABCcbd.txt", "ABCcbd"},
       "2"},
      {"template with an extension of its own",
       Numbers("ABC*cbd.txt", "0", "3", "1"),
       true,
       {"a.jpg"},
       {"ABC0cbd.txt.jpg"},
       "1"},
      {"extensions: dotfile, trailing dot, folder, Chinese",
       StartFields(),
       true,
       {".profile", "a.", "folder", "\xCE\xC4\xBC\xFE.\xCE\xC4"},
       {"ABC0cbd.profile", "ABC1cbd.", "ABC2cbd", "ABC3cbd.\xCE\xC4"},
       "4"},
      {"wildcard not found inside a character",
       WithWildcard(Numbers("\x81\x41*", "0", "3", "1"), "A"),
       false,
       Rows(2),
       {"\x81\x41"
        "0",
        "\x81\x41"
        "1"},
       "2"},
      {"letters a to z", Letters("*", "a", "z"), false, Rows(3), {"a", "b", "c"}, "d"},
      {"letters z to a", Letters("*", "z", "a"), false, Rows(3), {"z", "y", "x"}, "w"},
      {"Z to a counts up",
       Letters("*", "Z", "a"),
       false,
       Rows(8),
       {"Z", "[", "\\", "]", "^", "_", "`", "a"},
       "b"},
      {"a to Z counts down",
       Letters("*", "a", "Z"),
       false,
       Rows(9),
       {"a", "`", "_", "^", "]", "\\", "[", "Z", "Y"},
       "X"},
      {"up past z", Letters("*", "y", "z"), false, Rows(6), {"y", "z", "{", "|", "}", "~"}, "\x7F"},
      {"equal letters count down", Letters("*", "b", "b"), false, Rows(2), {"b", "a"}, "`"},
      {"empty end letter counts down", Letters("*", "b", ""), false, Rows(2), {"b", "a"}, "`"},
      {"letters wrap modulo 256 going down",
       Letters("n*", "\x01", ""),
       false,
       Rows(3),
       {"n\x01", std::string("n\0", 2), "n\xFF"},
       "\xFE"},
      {"letters wrap modulo 256 going up",
       Letters("*", "\xFE", "\xFF"),
       false,
       Rows(3),
       {"\xFE", "\xFF", std::string("\0", 1)},
       "\x01"},
      {"a longer start text steps from its first byte",
       Letters("*", "ab", "z"),
       false,
       Rows(2),
       {"ab", "b"},
       "c"},
      {"empty start letter stays empty",
       Letters("ABC*cbd", "", "z"),
       true,
       {"a.txt", "b", "c.jpg"},
       {"ABCcbd.txt", "ABCcbd", "ABCcbd.jpg"},
       ""},
      {"letter mode with extension",
       Letters("ABC*cbd", "a", "z"),
       true,
       kFour,
       {"ABCacbd.txt", "ABCbcbd.jpg", "ABCccbd", "ABCdcbd.gz"},
       "e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new state for each case keeps the sequence value of one case out of the next.
    RuleState state;
    EXPECT_EQ(Ready(c.fields, c.keepExtension, state, c.names), c.expected);
    // Must follow the Ready() call, which changes state. The value steps on after the last row
    // too, even when the template has no wildcard: two rows from 0 leave "2".
    EXPECT_EQ(state.SequenceValue, c.valueAfter);
  }
}

TEST(Plan, SecondClickWritesTheSameNames) {
  RuleState state;
  // Four rows down from 3 leave the value at "-1", so the second click gives ABC03cbd.txt again
  // only if Rebuild sets it back to "03".
  const RuleFields f = Numbers("ABC*cbd", "3", "0", "2");
  const auto first = Ready(f, true, state, kFour);
  EXPECT_EQ(Ready(f, true, state, kFour), first);
}

// Rows that record every change planning makes.
class RecordingRows final : public renaming::PlanRows {
 public:
  explicit RecordingRows(std::vector<std::string> names) : names_(std::move(names)) {}
  std::size_t Count() const override { return names_.size(); }
  // The view points into names_, which is not changed after construction, so it stays valid as
  // long as this object does.
  std::string_view Name(std::size_t row) const override { return names_[row]; }
  // Copies the view into a string, so the record does not depend on the caller's buffer. names_
  // keeps the old name.
  void SetNewName(std::size_t row, std::string_view newName) override {
    written.push_back(std::to_string(row) + "=" + std::string(newName));
  }
  std::vector<std::string> written;

 private:
  std::vector<std::string> names_;
};

struct ErrorCase {
  const char* label;
  std::string start, end, width, message;
};

// The conversion order is padded start value, end, start as typed. An empty start pads to zeros
// and converts, so end "x" is reported first; with end "3" the typed "" fails last.
TEST(Plan, ConversionErrorsInTheirOrderBeforeAnyRowChanges) {
  const std::vector<ErrorCase> cases = {
      {"empty end", "0", "", "1", "'' is not a valid integer value"},
      {"empty start passes the first conversion and fails at the third", "", "3", "2",
       "'' is not a valid integer value"},
      {"end before start", "", "x", "1", "'x' is not a valid integer value"},
      {"the padded start value first", "a", "x", "3", "'00a' is not a valid integer value"},
      {"start after end", "1y", "3", "1", "'1y' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const RuleFields f = Numbers("ABC*cbd", c.start, c.end, c.width);
    RuleState state;
    // Stays outside the try block, since the error is expected from Plan; Rebuild has to accept
    // text such as "1y".
    const auto rebuilt = renaming::Rebuild(f, state);
    // Taken after Rebuild, which sets SequenceValue itself; an earlier copy would be the wrong
    // value to compare with.
    const RuleState before = state;
    RecordingRows rows({"a.txt", "b"});
    const PlanFields p{rebuilt.templateText, f.startNumber, f.endNumber, f.widthText, true, true};
    try {
      renaming::Plan(p, state, rows);
      ADD_FAILURE() << "no error";
    } catch (const convert::ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(rows.written.empty());
    EXPECT_EQ(state.SequenceValue, before.SequenceValue);
  }
}

TEST(Plan, NoRowsConvertsNothing) {
  RuleState state;
  // Either empty text would fail to convert if there were a row. The "0" checked below is the
  // empty start padded to width 1 and not stepped on.
  const RuleFields f = Numbers("ABC*cbd", "", "", "1");
  EXPECT_TRUE(Ready(f, true, state, {}).empty());
  EXPECT_EQ(state.SequenceValue, "0");
}

TEST(Plan, WritesRowsInListOrderOncePerRow) {
  RuleState state;
  const auto rebuilt = renaming::Rebuild(StartFields(), state);
  RecordingRows rows({"a.txt", "b", "c.jpg"});
  renaming::Plan({rebuilt.templateText, "0", "3", "1", true, true}, state, rows);
  // Comparing the whole list also catches a row written twice, left out or out of order.
  EXPECT_EQ(rows.written, (std::vector<std::string>{"0=ABC0cbd.txt", "1=ABC1cbd", "2=ABC2cbd.jpg"}));
}

}  // namespace
