// The error raised when a text of a field does not convert to a number or a
// date. Handlers let it pass; the window shows it in its error box.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace convert {

class ConversionError : public std::runtime_error {
 public:
  // message: code page 936 text.
  explicit ConversionError(const std::string& message) : std::runtime_error(message) {}

  static ConversionError InvalidInteger(std::string_view text);  // "'%s' is not a valid integer value"
  static ConversionError InvalidDate(std::string_view text);     // "'%s' is not a valid date"
};

// A decimal integer of 32 bits: leading blanks, an optional sign, digits.
// Throws ConversionError::InvalidInteger for anything else.
std::int32_t StrToInt(std::string_view text);

// A calendar day.
struct Date {
  int year = 0, month = 0, day = 0;
  friend bool operator==(const Date&, const Date&) = default;
};
// A date in the form yyyy/MM/dd (blanks around the parts are ignored).
// Throws ConversionError::InvalidDate for anything else.
Date StrToDate(std::string_view text);

}  // namespace convert
