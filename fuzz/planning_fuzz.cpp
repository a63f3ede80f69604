// The rebuild of the rename rule and the planning of new names ("Ready") over
// arbitrary wildcards, templates, sequence texts (number and letter mode),
// widths, start states and row names, in the order the window runs them:
// the rebuild first, then planning when the rebuild succeeded.
//
// Invariants:
// - only ConversionError is ever thrown; the rebuild throws only in number
//   mode for a width that is no integer, having taken the wildcard;
// - planning either throws ConversionError before any row has a new name,
//   exactly when one of its three conversions (the sequence value, the end,
//   the start, in that order) fails, with that text's message; or it gives
//   every row exactly one new name, in list order;
// - every new name is the template with the wildcard replaced by that row's
//   sequence value (the start text, then each step of the counter or the
//   letter), followed by the row's extension when that is kept; the state
//   ends one step past the last row;
// - no rows: nothing is converted, nothing changes;
// - the list form of planning gives the same names.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ConversionError.h"
#include "fuzz/FuzzCheck.h"
#include "rename/Planning.h"
#include "rename/RenameRule.h"

namespace {

using fuzzcheck::Escaped;

std::optional<std::int32_t> IntOf(std::string_view s) {
  try {
    return convert::StrToInt(s);
  } catch (const convert::ConversionError&) {
    return std::nullopt;
  }
}

// A sequence text: mostly numbers and letters the fields take, their edges,
// and now and then arbitrary bytes.
std::string SequenceText(FuzzedDataProvider& in) {
  static const char* const kTexts[] = {"0",    "1",  "3",          "007",         "9",          "12",
                                       "",     " 5", "+4",         "-1",          "2147483647", "-2147483648",
                                       "a",    "z",  "A",          "Z",           "\x7F",       "\xFF",
                                       "\x01", "ab", "2147483648", "99999999999", "1a",         "--1"};
  if (in.ConsumeBool()) return kTexts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTexts) - 1)];
  return in.ConsumeRandomLengthString(12);
}

class RecordingRows final : public renaming::PlanRows {
 public:
  explicit RecordingRows(const std::vector<std::string>& names) : names_(names), got_(names.size()) {}
  std::size_t Count() const override { return names_.size(); }
  std::string_view Name(std::size_t row) const override {
    FUZZ_CHECK(row < names_.size(), "row " + std::to_string(row) + " out of range");
    return names_[row];
  }
  void SetNewName(std::size_t row, std::string_view newName) override {
    FUZZ_CHECK(row == order_.size(), "rows must get their names in list order, once each");
    order_.push_back(row);
    got_[row] = newName;
  }
  std::size_t written() const { return order_.size(); }
  const std::vector<std::string>& got() const { return got_; }

 private:
  const std::vector<std::string>& names_;
  std::vector<std::string> got_;
  std::vector<std::size_t> order_;
};

bool GreaterBytes(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[i]);
  return a.size() > b.size();
}

std::string ExtensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  renaming::RuleFields f;
  f.numberMode = in.ConsumeBool();
  f.wildcard = in.ConsumeBool() ? std::string("*") : in.ConsumeRandomLengthString(4);
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
    case 1:
    case 2:
      f.widthText = std::to_string(in.ConsumeIntegralInRange<int>(1, 3));  // the window's list
      break;
    default:
      f.widthText = in.ConsumeRandomLengthString(5);
  }
  // A width of millions would only measure the allocator.
  if (const auto w = IntOf(f.widthText); w && *w > 64) f.widthText = "64";
  f.startNumber = SequenceText(in);
  f.endNumber = SequenceText(in);
  f.startLetter = SequenceText(in);
  f.endLetter = SequenceText(in);
  f.templateText = in.ConsumeRandomLengthString(32);
  renaming::RuleState state;
  if (in.ConsumeBool()) state.PreviousWildcard = in.ConsumeRandomLengthString(4);
  const bool keepExtension = in.ConsumeBool();
  std::vector<std::string> names(in.ConsumeIntegralInRange<std::size_t>(0, 40));
  for (auto& n : names) n = in.ConsumeRandomLengthString(16);

  const std::string what = "wildcard \"" + Escaped(f.wildcard) + "\" template \"" + Escaped(f.templateText) +
                           "\" mode " + (f.numberMode ? "number" : "letter") + " width \"" +
                           Escaped(f.widthText) + "\" numbers \"" + Escaped(f.startNumber) + "\".\"" +
                           Escaped(f.endNumber) + "\" letters \"" + Escaped(f.startLetter) + "\".\"" +
                           Escaped(f.endLetter) + "\" rows " + std::to_string(names.size());

  // ---- The rebuild ----
  const std::string previous = state.PreviousWildcard;
  const std::optional<std::int32_t> width = IntOf(f.widthText);
  renaming::Rebuilt rebuilt;
  try {
    rebuilt = renaming::Rebuild(f, state);
  } catch (const convert::ConversionError&) {
    FUZZ_CHECK(f.numberMode && !width, what + ": the rebuild threw");
    FUZZ_CHECK(state.Wildcard == f.wildcard, what);
    return 0;  // the window stops here, as "Ready" does
  }
  FUZZ_CHECK(!f.numberMode || width, what + ": the rebuild did not throw");
  FUZZ_CHECK(state.Wildcard == f.wildcard && state.PreviousWildcard == f.wildcard, what);
  FUZZ_CHECK(rebuilt.templateText == renaming::ReplaceAll(f.templateText, previous, f.wildcard), what);
  const std::string value0 = f.numberMode ? renaming::PadLeft(f.startNumber, *width, "0") : f.startLetter;
  const std::string end0 = f.numberMode ? renaming::PadLeft(f.endNumber, *width, "0") : f.endLetter;
  FUZZ_CHECK(state.SequenceValue == value0 && state.SequenceEnd == end0, what);
  FUZZ_CHECK(rebuilt.preview[0] == renaming::ReplaceAll(rebuilt.templateText, f.wildcard, value0), what);
  FUZZ_CHECK(rebuilt.preview[1] == "...." && rebuilt.preview[2] == "....", what);
  FUZZ_CHECK(rebuilt.preview[3] == renaming::ReplaceAll(rebuilt.templateText, f.wildcard, end0), what);

  // ---- Planning ----
  renaming::PlanFields p;
  p.templateText = rebuilt.templateText;
  p.startNumber = f.startNumber;
  p.endNumber = f.endNumber;
  p.widthText = f.widthText;
  p.numberMode = f.numberMode;
  p.keepExtension = keepExtension;

  // What must happen, worked out the plain way.
  std::optional<std::string> error;  // the text whose conversion must fail first
  std::optional<std::int32_t> counter;
  bool up = false;
  if (f.numberMode) {
    counter = IntOf(value0);
    const auto end = IntOf(f.endNumber);
    const auto start = IntOf(f.startNumber);
    if (!counter)
      error = value0;
    else if (!end)
      error = f.endNumber;
    else if (!start)
      error = f.startNumber;
    else
      up = *start < *end;
  } else {
    up = GreaterBytes(end0, value0);
  }
  std::vector<std::string> values;  // the sequence value of each row, then the one after the last
  if (!error) {
    values.push_back(value0);
    for (std::size_t i = 1; i <= names.size(); ++i) {
      if (f.numberMode) {
        const std::uint32_t step = static_cast<std::uint32_t>(i) * (up ? 1u : ~0u);
        const auto c = static_cast<std::int32_t>(static_cast<std::uint32_t>(*counter) + step);
        values.push_back(renaming::PadLeft(std::to_string(c), *width, "0"));
      } else if (value0.empty()) {
        values.push_back(std::string());
      } else {
        const auto b = static_cast<unsigned char>(value0[0]);
        const auto s = static_cast<unsigned char>(i & 0xFF);
        values.push_back(std::string(1, static_cast<char>(static_cast<unsigned char>(up ? b + s : b - s))));
      }
    }
  }

  const renaming::RuleState before = state;
  RecordingRows rows(names);
  bool threw = false;
  try {
    renaming::Plan(p, state, rows);
  } catch (const convert::ConversionError& e) {
    threw = true;
    FUZZ_CHECK(!names.empty() && error, what + ": planning threw \"" + Escaped(e.what()) + "\"");
    FUZZ_CHECK(rows.written() == 0, what + ": a row changed before the error");
    FUZZ_CHECK(std::string(e.what()) == convert::ConversionError::InvalidInteger(*error).what(),
               what + ": \"" + Escaped(e.what()) + "\" is not the first failing conversion");
  }
  if (names.empty()) {
    FUZZ_CHECK(!threw && rows.written() == 0, what);
    FUZZ_CHECK(state.SequenceValue == before.SequenceValue, what + ": no rows must change nothing");
    return 0;
  }
  if (threw) return 0;
  FUZZ_CHECK(!error, what + ": planning did not throw for \"" + Escaped(error.value_or("")) + "\"");
  FUZZ_CHECK(rows.written() == names.size(), what + ": not one name per row");
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string want = renaming::ReplaceAll(rebuilt.templateText, f.wildcard, values[i]);
    if (keepExtension) want += ExtensionOf(names[i]);
    FUZZ_CHECK(rows.got()[i] == want, what + ": row " + std::to_string(i) + " \"" + Escaped(names[i]) +
                                          "\" got \"" + Escaped(rows.got()[i]) + "\", expected \"" +
                                          Escaped(want) + "\"");
    if (keepExtension) FUZZ_CHECK(renaming::Extension(names[i]) == ExtensionOf(names[i]), what);
  }
  FUZZ_CHECK(state.SequenceValue == values.back(), what + ": the state ends at \"" +
                                                       Escaped(state.SequenceValue) + "\", expected \"" +
                                                       Escaped(values.back()) + "\"");

  // The list form, from the same state.
  renaming::RuleState again = before;
  const std::vector<std::string> list = renaming::Plan(p, again, names);
  FUZZ_CHECK(list == rows.got() && again.SequenceValue == state.SequenceValue,
             what + ": the list form differs");
  return 0;
}
