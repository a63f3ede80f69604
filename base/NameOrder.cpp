#include "base/NameOrder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/Cp936.h"

namespace nameorder {
namespace {

// The key of a name, character by character:
// - a run of digits: '0', the count of its digits without the leading zeros,
//   those digits, the count of leading zeros. Every run starts with '0', and
//   no other character of a key lies between '0' and '9', so a run compares
//   against any other character as its first digit would; two runs compare
//   by the count of significant digits (their magnitude), then by the digits
//   themselves, then by the leading zeros.
// - a capital ASCII letter: its small letter;
// - a two-byte character (with pairs): both bytes as they are;
// - any other byte: itself.
// A count is one byte below 0xFF, else 0xFF and eight bytes, most
// significant first, so that counts compare as numbers whatever their size.
constexpr char kRun = '0';

// At most 4 key bytes per byte of text: a digit alone takes 4.
constexpr std::size_t KeyBound(std::size_t textBytes) {
  return 4 * textBytes;
}

inline bool IsDigit(unsigned char b) {
  return b >= '0' && b <= '9';
}

inline char* PutCount(std::size_t v, char* out) {
  if (v < 0xFF) {
    *out++ = static_cast<char>(v);
    return out;
  }
  *out++ = '\xFF';
  for (int shift = 56; shift >= 0; shift -= 8)
    *out++ = static_cast<char>(static_cast<std::uint64_t>(v) >> shift);
  return out;
}

// Writes the key of the ASCII character (or digit run) at p[i] at out;
// moves i past it and returns the key's new end.
inline char* PutAscii(const unsigned char* p, std::size_t n, std::size_t& i, char* out) {
  const unsigned char b = p[i];
  if (IsDigit(b)) {
    std::size_t j = i;
    while (j < n && p[j] == '0') ++j;
    std::size_t k = j;
    while (k < n && IsDigit(p[k])) ++k;
    *out++ = kRun;
    out = PutCount(k - j, out);
    std::memcpy(out, p + j, k - j);
    out += k - j;
    out = PutCount(j - i, out);
    i = k;
  } else {
    *out++ = static_cast<char>(b | (static_cast<unsigned char>(b - 'A') < 26 ? 0x20 : 0));
    ++i;
  }
  return out;
}

// Writes the key of bytes as they are at out (with pairs, a lead byte and
// the byte after it are one character); returns its end.
char* PutBytesKey(std::string_view text, bool pairs, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out = PutAscii(p, n, i, out);
    } else if (pairs && cp936::IsLeadByte(b) && i + 1 < n) {
      *out++ = static_cast<char>(b);
      *out++ = static_cast<char>(p[i + 1]);
      i += 2;
    } else {
      *out++ = static_cast<char>(b);
      ++i;
    }
  }
  return out;
}

// Writes the key of an on-disk name at out (room for KeyBound of its size)
// and returns its end. The name is taken in code page 936 as it goes, each
// character's form written where it stands; a name with a character that
// has none is taken over its own bytes instead.
char* PutNameKey(std::string_view disk, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(disk.data());
  const std::size_t n = disk.size();
  char* const start = out;
  const std::uint16_t* forms = nullptr;
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      out = PutAscii(p, n, i, out);
      continue;
    }
    if (!forms) forms = cp936::FormTable();
    std::uint32_t cp;
    std::size_t length = 3;
    if ((p[i] & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      // Three bytes, as every Chinese character takes.
      cp = (p[i] & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFFFFFF;
    } else {
      const std::string_view rest = disk.substr(i);
      length = cp936::Utf8Length(rest);
      cp = length == 1 ? 0xFFFFFFFF : cp936::DecodeUtf8(rest, length);
    }
    const std::uint16_t form = cp < 0x10000 ? forms[cp] : 0;
    if (form == 0) return PutBytesKey(disk, !cp936::IsUtf8(disk), start);
    // A character's form is never longer than its UTF-8 sequence.
    if (form >= 0x100) *out++ = static_cast<char>(form >> 8);
    *out++ = static_cast<char>(form & 0xFF);
    i += length;
  }
  return out;
}

int CompareBytes(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

void AppendSortKey(std::string_view diskName, std::string& key) {
  const std::size_t start = key.size();
  key.resize(start + KeyBound(diskName.size()));
  char* end = PutNameKey(diskName, key.data() + start);
  key.resize(static_cast<std::size_t>(end - key.data()));
}

std::string SortKey(std::string_view diskName) {
  std::string key;
  AppendSortKey(diskName, key);
  return key;
}

int Compare(std::string_view a, std::string_view b) {
  const int c = CompareBytes(SortKey(a), SortKey(b));
  return c != 0 ? c : CompareBytes(a, b);
}

// ---- NameSorter

void NameSorter::Reserve(std::size_t n, std::size_t nameBytes) {
  items_.reserve(n);
  names_.reserve(n);
  keyAt_.reserve(n);
  Room(nameBytes + nameBytes / 4);
}

char* NameSorter::Room(std::size_t bytes) {
  if (keysCapacity_ - keysUsed_ < bytes) {
    const std::size_t capacity = std::max({keysCapacity_ * 2, keysUsed_ + bytes, std::size_t{4096}});
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (keysUsed_ > 0) std::memcpy(grown.get(), keys_.get(), keysUsed_);
    keys_ = std::move(grown);
    keysCapacity_ = capacity;
  }
  return keys_.get() + keysUsed_;
}

void NameSorter::Add(std::string_view diskName) {
  char* start = Room(KeyBound(diskName.size()) + 8);
  char* end = PutNameKey(diskName, start);
  const auto length = static_cast<std::size_t>(end - start);
  // The head: the first 8 bytes, with zeros after the key's end.
  std::memset(end, 0, 8);
  std::uint64_t head;
  std::memcpy(&head, start, 8);
  if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
  items_.push_back({head, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(names_.size())});
  names_.push_back(diskName);
  keyAt_.push_back(keysUsed_);
  keysUsed_ += length;
}

bool NameSorter::Less(const Item& a, const Item& b) const {
  if (a.head != b.head) return a.head < b.head;
  if (a.keyLength > 8 && b.keyLength > 8) {
    const std::size_t common = std::min(a.keyLength, b.keyLength) - 8;
    const char* keys = keys_.get();
    const int c = std::memcmp(keys + keyAt_[a.index] + 8, keys + keyAt_[b.index] + 8, common);
    if (c != 0) return c < 0;
  }
  // The keys agree as far as the shorter goes (a short key's head ends in
  // zeros that the other has too).
  if (a.keyLength != b.keyLength) return a.keyLength < b.keyLength;
  return CompareBytes(names_[a.index], names_[b.index]) < 0;
}

void NameSorter::Sort(std::vector<std::uint32_t>& order) {
  const std::size_t n = items_.size();
  if (n <= 16) {
    // Most folders are small: a plain insertion sort.
    Item* items = items_.data();
    for (std::size_t i = 1; i < n; ++i) {
      const Item item = items[i];
      std::size_t j = i;
      for (; j > 0 && Less(item, items[j - 1]); --j) items[j] = items[j - 1];
      items[j] = item;
    }
  } else {
    std::sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) { return Less(a, b); });
  }
  order.resize(n);
  for (std::size_t i = 0; i < items_.size(); ++i) order[i] = items_[i].index;
  Clear();
}

void NameSorter::Clear() {
  items_.clear();
  names_.clear();
  keyAt_.clear();
  keysUsed_ = 0;
}

void NameSorter::Release() {
  std::vector<Item>().swap(items_);
  std::vector<std::string_view>().swap(names_);
  std::vector<std::size_t>().swap(keyAt_);
  keys_.reset();
  keysUsed_ = keysCapacity_ = 0;
}

std::size_t NameSorter::bytesHeld() const {
  return items_.size() * kBytesPerName + keysUsed_;
}

}  // namespace nameorder
