#include "app/Cp936.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace cp936 {
namespace {

// One iconv descriptor per direction and thread: descriptors keep shift
// state and must not be shared between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can. Stops at the first byte sequence that is
  // invalid or has no form in the target; returns the number of input bytes
  // consumed, and appends the output.
  std::size_t Run(std::string_view in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    char buffer[1024];
    while (il > 0) {
      char* op = buffer;
      std::size_t ol = sizeof buffer;
      const std::size_t r = iconv(cd_, &ip, &il, &op, &ol);
      out.append(buffer, static_cast<std::size_t>(op - buffer));
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) break;
    }
    // Flush any pending shift sequence (none for these encodings).
    char* op = buffer;
    std::size_t ol = sizeof buffer;
    iconv(cd_, nullptr, nullptr, &op, &ol);
    out.append(buffer, static_cast<std::size_t>(op - buffer));
    return in.size() - il;
  }

 private:
  iconv_t cd_;
};

Converter& Utf8ToGbk() {
  thread_local Converter c("CP936", "UTF-8");
  return c;
}
Converter& GbkToUtf8() {
  thread_local Converter c("UTF-8", "CP936");
  return c;
}
Converter& Utf16ToGbk() {
  thread_local Converter c("CP936", "UTF-16LE");
  return c;
}
Converter& GbkToUtf16() {
  thread_local Converter c("UTF-16LE", "CP936");
  return c;
}

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Length in bytes of the well-formed UTF-8 sequence at the start of s; 1
// when there is none, so that the caller steps over a single bad byte.
std::size_t Utf8Length(std::string_view s) {
  const unsigned char b = static_cast<unsigned char>(s[0]);
  const std::size_t n = b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 1;
  if (n == 1 || s.size() < n) return 1;
  for (std::size_t i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 1;
  return n;
}

// Code page 936 maps the single bytes 0x80 and 0xFF as well (to the euro sign
// and a private character); a strict round trip is checked so that no byte
// value is taken for a character that does not come back unchanged.
bool RoundTrips(std::string_view gbk, std::string_view other, Converter& back) {
  std::string again;
  return back.Run(other, again) == other.size() && again == gbk;
}

std::string_view AsBytes(std::u16string_view s) {
  return {reinterpret_cast<const char*>(s.data()), s.size() * sizeof(char16_t)};
}

std::u16string FromBytes(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

}  // namespace

Lossy FromDisk(std::string_view disk) {
  if (IsAscii(disk)) return {std::string(disk), true};
  Lossy result;
  Converter& c = Utf8ToGbk();
  std::size_t pos = 0;
  while (pos < disk.size()) {
    const std::size_t used = c.Run(disk.substr(pos), result.text);
    pos += used;
    if (pos >= disk.size()) break;
    // An invalid byte or a character without a code page 936 form.
    result.exact = false;
    result.text += '?';
    pos += Utf8Length(disk.substr(pos));
  }
  if (result.exact) {
    std::string back;
    if (GbkToUtf8().Run(result.text, back) != result.text.size() || back != disk) result.exact = false;
  }
  return result;
}

std::optional<std::string> ToDisk(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  if (GbkToUtf8().Run(text, out) != text.size()) return std::nullopt;
  if (!RoundTrips(text, out, Utf8ToGbk())) return std::nullopt;
  return out;
}

std::optional<std::string> FromUtf16(std::u16string_view text) {
  Lossy l = FromUtf16Lossy(text);
  if (!l.exact) return std::nullopt;
  return std::move(l.text);
}

Lossy FromUtf16Lossy(std::u16string_view text) {
  Lossy result;
  bool ascii = true;
  for (char16_t ch : text)
    if (ch >= 0x80) ascii = false;
  if (ascii) {
    result.text.reserve(text.size());
    for (char16_t ch : text) result.text += static_cast<char>(ch);
    return result;
  }
  Converter& c = Utf16ToGbk();
  std::size_t pos = 0;  // in UTF-16 units
  while (pos < text.size()) {
    const std::size_t used = c.Run(AsBytes(text.substr(pos)), result.text) / 2;
    pos += used;
    if (pos >= text.size()) break;
    result.exact = false;
    result.text += '?';
    const char16_t ch = text[pos];
    const bool pair = ch >= 0xD800 && ch <= 0xDBFF && pos + 1 < text.size() && text[pos + 1] >= 0xDC00 &&
                      text[pos + 1] <= 0xDFFF;
    pos += pair ? 2 : 1;
  }
  if (result.exact) {
    std::string back;
    if (GbkToUtf16().Run(result.text, back) != result.text.size() || back != AsBytes(text))
      result.exact = false;
  }
  return result;
}

std::optional<std::u16string> ToUtf16(std::string_view text) {
  Lossy16 l = ToUtf16Lossy(text);
  if (!l.exact) return std::nullopt;
  return std::move(l.text);
}

Lossy16 ToUtf16Lossy(std::string_view text) {
  Lossy16 result;
  if (IsAscii(text)) {
    result.text.assign(text.begin(), text.end());
    return result;
  }
  Converter& c = GbkToUtf16();
  std::string bytes;
  std::size_t pos = 0;
  while (pos < text.size()) {
    pos += c.Run(text.substr(pos), bytes);
    if (pos >= text.size()) break;
    result.exact = false;
    bytes += "\xFD\xFF";  // U+FFFD, little-endian
    const bool pair = IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size();
    pos += pair ? 2 : 1;
  }
  result.text = FromBytes(bytes);
  if (result.exact) {
    std::string back;
    if (Utf16ToGbk().Run(bytes, back) != bytes.size() || back != text) result.exact = false;
  }
  return result;
}

std::size_t CharCount(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++n)
    if (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ++i;
  return n;
}

bool IsTrailPosition(std::string_view text, std::size_t pos) {
  std::size_t i = 0;
  while (i < pos) {
    if (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) {
      if (i + 1 == pos) return true;
      i += 2;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace cp936
