// New-name planning ("Ready"): a new name for every row of the result list,
// from the rule state that the rebuild has just left and the panel's fields.
// Touches no file. All texts are byte strings in code page 936.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rename/RenameRule.h"

namespace renaming {

// The texts planning reads from the panel, read after the rebuild.
struct PlanFields {
  std::string_view templateText;  // sEdit8, after the rebuild
  std::string_view startNumber;   // sEdit4
  std::string_view endNumber;     // sEdit5
  std::string_view widthText;     // sComboBox2
  bool numberMode = true;         // sRadioButton11 selected; anything else is letter mode
  bool keepExtension = true;      // sCheckBox5 "保持原有后缀"
};

// The rows as planning sees them, addressed by position in list order.
class PlanRows {
 public:
  virtual std::size_t Count() const = 0;
  // The row's caption; the view is used before the next SetNewName only.
  virtual std::string_view Name(std::size_t row) const = 0;
  // The view is valid during the call only.
  virtual void SetNewName(std::size_t row, std::string_view newName) = 0;

 protected:
  ~PlanRows() = default;
};

// The extension of a name: from its last "." to its end, the dot included;
// empty without a dot. A name whose only dot is its first character is all
// extension.
std::string_view Extension(std::string_view name);

// Gives every row, checked or not, position 0 to Count()-1 taken once, its new
// name: the template with Wildcard replaced by SequenceValue, followed by the
// row's extension when keepExtension is set; SequenceValue then advances one
// step, so that it ends one step past the last row.
//
// Number mode: the counter (32 bits, signed, wrapping) starts from
// SequenceValue; the end and the start are the integer values of the end and
// start fields. The three conversions run in that order before any row
// changes; the first that fails throws ConversionError ("'%s' is not a valid
// integer value"). Up when start < end, down otherwise (equal values count
// down). Each step writes the counter's decimal text padded with "0" to the
// width (a minus sign keeps the zeros in front of it: 0-1).
//
// Letter mode: up when SequenceEnd is greater than SequenceValue (compared
// byte by byte as unsigned values, a beginning smaller than the longer
// text), down otherwise; each step makes SequenceValue the one-byte text of
// its first byte plus or minus 1, modulo 256. An empty SequenceValue (the
// start letter field emptied) has no byte to step from: it stays empty, so
// every row gets the template with the wildcard removed.
//
// No rows: nothing happens and nothing is converted (the window shows its
// notice before calling).
void Plan(const PlanFields& fields, RuleState& state, PlanRows& rows);

// The same over a list of names; the result holds one new name per name.
std::vector<std::string> Plan(const PlanFields& fields, RuleState& state, std::span<const std::string> names);

}  // namespace renaming
