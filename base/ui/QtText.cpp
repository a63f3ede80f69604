/*
 * Moves text between QString and code page 936 through std::u16string, the form the cp936
 * functions work with.
 */
#include "base/ui/QtText.h"

#include "base/Cp936.h"

namespace qttext {

QString FromUtf16(const std::u16string& s) {
  // Both sides hold 16-bit units, so the cast suffices; passing the size keeps embedded NULs.
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

std::u16string ToUtf16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

QString FromText(std::string_view cp936) {
  return FromUtf16(cp936::ToUtf16Lossy(cp936).text);
}

std::optional<std::string> ToTextStrict(const QString& s) {
  return cp936::FromUtf16(ToUtf16(s));
}

std::string ToText(const QString& s) {
  return cp936::FromUtf16Lossy(ToUtf16(s)).text;
}

}  // namespace qttext
