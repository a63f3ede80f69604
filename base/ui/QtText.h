// The bridge between widget texts (QString, UTF-16) and the logic's texts
// (code page 936 byte strings).
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace qttext {

// Code page 936 to QString; invalid bytes show as U+FFFD.
QString FromText(std::string_view cp936);
QString FromUtf16(const std::u16string& s);
std::u16string ToUtf16(const QString& s);
// QString to code page 936, strictly: nothing when a character has no form there.
std::optional<std::string> ToTextStrict(const QString& s);
// QString to code page 936 for reading a field whose validator already
// admits only code page 936 characters; anything else becomes "?".
std::string ToText(const QString& s);

}  // namespace qttext
