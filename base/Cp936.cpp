#include "base/Cp936.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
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

// The code page 936 form of every character of the Basic Multilingual
// Plane, worked out once from iconv: 0 where a character has none that
// converts back to it exactly, else its bytes (one byte: below 0x100).
// Names are converted by table look-up: a walk converts a million of them.
class BmpForms {
 public:
  BmpForms() : forms_(0x10000, 0) {
    Converter toGbk("CP936", "UTF-16LE");
    Converter back("UTF-16LE", "CP936");
    std::string gbk, again;
    for (std::uint32_t cp = 0x80; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const char16_t unit = static_cast<char16_t>(cp);
      const std::string_view in(reinterpret_cast<const char*>(&unit), 2);
      gbk.clear();
      if (toGbk.Run(in, gbk) != 2 || gbk.empty() || gbk.size() > 2) continue;
      again.clear();
      if (back.Run(gbk, again) != gbk.size() || again != in) continue;
      const auto b0 = static_cast<unsigned char>(gbk[0]);
      forms_[cp] =
          gbk.size() == 1 ? b0 : static_cast<std::uint16_t>(b0 << 8 | static_cast<unsigned char>(gbk[1]));
    }
  }
  std::uint16_t operator[](std::uint32_t cp) const { return forms_[cp]; }
  const std::uint16_t* data() const { return forms_.data(); }

 private:
  std::vector<std::uint16_t> forms_;
};

const BmpForms& Forms() {
  static const BmpForms forms;
  return forms;
}

// The text of a conversion when it is exact, else nothing.
template <class Result>
std::optional<decltype(Result::text)> ExactText(Result&& r) {
  if (!r.exact) return std::nullopt;
  return std::move(r.text);
}

}  // namespace

const std::uint16_t* FormTable() {
  return Forms().data();
}

Lossy FromDisk(std::string_view disk) {
  Lossy result;
  result.exact = FromDiskInto(disk, result.text);
  return result;
}

bool FromDiskInto(std::string_view disk, std::string& out) {
  if (IsAscii(disk)) {
    out.assign(disk);
    return true;
  }
  const BmpForms& forms = Forms();
  // No character grows: one UTF-8 byte stays one byte, two to four bytes
  // become at most two, and an invalid byte becomes one "?".
  out.resize(disk.size());
  char* to = out.data();
  bool exact = true;
  std::size_t pos = 0;
  while (pos < disk.size()) {
    const auto lead = static_cast<unsigned char>(disk[pos]);
    if (lead < 0x80) {
      *to++ = static_cast<char>(lead);
      ++pos;
      continue;
    }
    const std::size_t n = Utf8Length(disk.substr(pos));
    const std::uint32_t cp = n == 1 ? 0xFFFFFFFF : DecodeUtf8(disk.substr(pos), n);
    const std::uint16_t form = cp < 0x10000 ? forms[cp] : 0;
    pos += n;
    if (form == 0) {
      // An invalid byte or a character without a code page 936 form.
      exact = false;
      *to++ = '?';
    } else if (form < 0x100) {
      *to++ = static_cast<char>(form);
    } else {
      *to++ = static_cast<char>(form >> 8);
      *to++ = static_cast<char>(form & 0xFF);
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return exact;
}

std::optional<std::string> ToDisk(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  if (GbkToUtf8().Run(text, out) != text.size()) return std::nullopt;
  if (!RoundTrips(text, out, Utf8ToGbk())) return std::nullopt;
  return out;
}

std::optional<std::string> FromUtf16(std::u16string_view text) {
  return ExactText(FromUtf16Lossy(text));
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
  return ExactText(ToUtf16Lossy(text));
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

bool IsUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t n = Utf8Length(bytes.substr(pos));
    if (n == 1 || DecodeUtf8(bytes.substr(pos), n) == 0xFFFFFFFF) return false;
    pos += n;
  }
  return true;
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
