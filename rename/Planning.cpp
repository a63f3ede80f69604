#include "rename/Planning.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "base/ConversionError.h"

namespace renaming {

namespace {

// Byte-wise unsigned comparison; a text that is the beginning of the other
// is the smaller one.
bool Greater(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x > y;
  }
  return a.size() > b.size();
}

// Sets value to the decimal text of counter padded with "0" to width,
// reusing value's storage.
void WriteCounter(std::string& value, std::int32_t counter, int width) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, counter).ptr;
  const std::size_t len = static_cast<std::size_t>(end - digits);
  const std::size_t pad = width > 0 && len < static_cast<std::size_t>(width) ? width - len : 0;
  value.assign(pad, '0');
  value.append(digits, len);
}

class NameList final : public PlanRows {
 public:
  explicit NameList(std::span<const std::string> names) : names_(names), out_(names.size()) {}
  std::size_t Count() const override { return names_.size(); }
  std::string_view Name(std::size_t row) const override { return names_[row]; }
  void SetNewName(std::size_t row, std::string_view newName) override { out_[row] = newName; }
  std::vector<std::string> Take() { return std::move(out_); }

 private:
  std::span<const std::string> names_;
  std::vector<std::string> out_;
};

}  // namespace

std::string_view Extension(std::string_view name) {
  // "." is never the second byte of a two-byte character, so the last byte
  // "." is the last dot character.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

void Plan(const PlanFields& fields, RuleState& state, PlanRows& rows) {
  const std::size_t n = rows.Count();
  if (n == 0) return;

  bool up;
  std::int32_t counter = 0;
  if (fields.numberMode) {
    counter = convert::StrToInt(state.SequenceValue);
    const std::int32_t end = convert::StrToInt(fields.endNumber);
    const std::int32_t start = convert::StrToInt(fields.startNumber);
    up = start < end;
  } else {
    up = Greater(state.SequenceEnd, state.SequenceValue);
  }

  const Occurrences name(fields.templateText, state.Wildcard);
  std::optional<int> width;  // the width list's value, read at the first step
  std::string& value = state.SequenceValue;
  std::string newName;  // one buffer for every row
  for (std::size_t row = 0; row < n; ++row) {
    newName.clear();
    name.AppendTo(newName, value);
    if (fields.keepExtension) newName.append(Extension(rows.Name(row)));
    rows.SetNewName(row, newName);

    if (fields.numberMode) {
      // Wrapping arithmetic: past the largest value comes the smallest.
      counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + (up ? 1u : ~0u));
      if (!width) width = convert::StrToInt(fields.widthText);
      WriteCounter(value, counter, *width);
    } else if (!value.empty()) {
      const auto code = static_cast<unsigned char>(value[0]);
      value.assign(1, static_cast<char>(static_cast<unsigned char>(up ? code + 1 : code - 1)));
    }
  }
}

std::vector<std::string> Plan(const PlanFields& fields, RuleState& state,
                              std::span<const std::string> names) {
  NameList list(names);
  Plan(fields, state, list);
  return list.Take();
}

}  // namespace renaming
