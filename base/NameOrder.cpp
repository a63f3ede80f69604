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

// Room to write a key in: at most 4 key bytes per byte of text (a digit
// alone takes 4), and 16 for the words written past the key's end (see
// PutNameKey).
constexpr std::size_t KeyRoom(std::size_t textBytes) {
  return 4 * textBytes + 16;
}

// A sorter compares names by their heads: the first kHead bytes of each
// key, then its length up to kHead + 1 (kHead + 1: it goes on), kHeadSize
// bytes in all. Names almost always differ within their first few
// characters, so whole keys are made only for names whose heads tie.
constexpr std::size_t kHead = 15;
constexpr std::size_t kHeadSize = kHead + 1;
// Room a head is written into: a key cut after kHead + 1 bytes is written
// up to 18 bytes past them (a long digit run's counts; words of letters or
// digits up to 9), and then kHeadSize zeros after its end.
constexpr std::size_t kHeadRoom = 64;
// Folders of up to this many names are split by their heads' bytes (which
// takes spare items, kept for the next folder); a larger one is sorted by
// comparisons alone.
constexpr std::size_t kSplitNames = 64 * 1024;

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

// Names are read a word (8 bytes) at a time where they can be: each byte
// of a word is tested at once. For a byte below 0x80, adding 0x80 - c sets
// its high bit exactly when it is c or above, without a carry into the next
// byte.
constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = kOnes * 0x80;

inline std::uint64_t AtLeast(std::uint64_t low7, unsigned char c) {
  return (low7 + kOnes * (0x80 - c)) & kHigh;
}

// The high bits of the bytes of x that are ASCII digits.
inline std::uint64_t Digits(std::uint64_t x) {
  const std::uint64_t low7 = x & ~kHigh;
  return AtLeast(low7, '0') & ~AtLeast(low7, '9' + 1) & ~x;
}

// The bytes of the name from p[i] (i < n) in a word, p[i] as its first byte
// in memory order, zeros past the name's end.
inline std::uint64_t WordAt(const unsigned char* p, std::size_t i, std::size_t n) {
  std::uint64_t x = 0;
  if (n - i >= 8) {
    std::memcpy(&x, p + i, 8);
  } else if (n >= 8) {
    // The name's last 8 bytes, moved down to start at p[i].
    std::memcpy(&x, p + n - 8, 8);
    if constexpr (std::endian::native == std::endian::little)
      x >>= 8 * (8 - (n - i));
    else
      x <<= 8 * (8 - (n - i));
    return x;
  } else {
    // A short name, byte by byte.
    for (std::size_t k = n; k > i;) x = x << 8 | p[--k];
    if constexpr (std::endian::native != std::endian::little) x = __builtin_bswap64(x);
  }
  return x;
}

// The number of the first bytes of x (in memory order) whose high bits in
// mask are clear; mask not 0.
inline std::size_t BytesBefore(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
  else
    return static_cast<std::size_t>(std::countl_zero(mask)) / 8;
}

// x without its first k bytes (k below 8), in memory order.
inline std::uint64_t Skip(std::uint64_t x, std::size_t k) {
  if constexpr (std::endian::native == std::endian::little)
    return x >> (8 * k);
  else
    return x << (8 * k);
}

// How far a key is written. A whole key (kCut false) is written to its end
// and limit is not looked at. A cut key (kCut true) is written at least up
// to limit, or to its end when it ends before: it stops after the character
// that reaches limit, and of a digit run beyond limit only the digits up to
// limit are written, so that every byte before limit is the whole key's
// (and the written key ends before limit only when the whole key does).

// Writes the key of the ASCII character (or digit run) at p[i] at out;
// moves i past it and returns the key's new end.
template <bool kCut>
inline char* PutAscii(const unsigned char* p, std::size_t n, std::size_t& i, char* out, const char* limit) {
  const unsigned char b = p[i];
  if (IsDigit(b)) {
    std::size_t j = i;
    while (j < n && p[j] == '0') ++j;
    std::size_t k = j;
    while (k < n && IsDigit(p[k])) ++k;
    *out++ = kRun;
    out = PutCount(k - j, out);
    if constexpr (kCut) {
      // No further than limit, a byte at a time: runs are short, and this
      // is cheaper than a call.
      const auto room = static_cast<std::size_t>(std::max<std::ptrdiff_t>(limit - out, 0));
      for (std::size_t d = j; d < k && d - j < room; ++d) *out++ = static_cast<char>(p[d]);
    } else {
      std::memcpy(out, p + j, k - j);
      out += k - j;
    }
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
template <bool kCut>
char* PutBytesKey(std::string_view text, bool pairs, char* out, const char* limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && (!kCut || out < limit)) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out = PutAscii<kCut>(p, n, i, out, limit);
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

// The code page 936 form of the character that starts at p[i] (not ASCII),
// 0 where it has none; length is set to its length in bytes.
inline std::uint16_t FormAt(const unsigned char* p, std::size_t n, std::size_t i, const std::uint16_t* forms,
                            std::size_t& length) {
  std::uint32_t cp;
  length = 3;
  if ((p[i] & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
    // Three bytes, as every Chinese character takes.
    cp = (p[i] & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  } else {
    const std::string_view rest(reinterpret_cast<const char*>(p) + i, n - i);
    length = cp936::Utf8Length(rest);
    if (length == 1) return 0;
    cp = cp936::DecodeUtf8(rest, length);
  }
  return cp < 0x10000 ? forms[cp] : 0;
}

// Writes the key of an on-disk name at out (room for KeyRoom of its size,
// or kHeadRoom cut) and returns its end. The name is taken in code page
// 936 as it goes, each character's form written where it stands; a name
// with a character that has none is taken over its own bytes instead.
template <bool kCut>
char* PutNameKey(std::string_view disk, char* out, const char* limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(disk.data());
  const std::size_t n = disk.size();
  char* const start = out;
  const std::uint16_t* forms = nullptr;
  std::size_t i = 0;
  // Each round: the letters and punctuation up to the next digit or byte
  // above 0x7F (up to 8 of them), then that digit run or character. Every
  // word is written whole at out, the bytes past the new out being garbage
  // that what follows overwrites (or that lies past the key's end).
  while (i < n && (!kCut || out < limit)) {
    const std::uint64_t x = WordAt(p, i, n);
    const std::uint64_t low7 = x & ~kHigh;
    const std::uint64_t small = x | (AtLeast(low7, 'A') & ~AtLeast(low7, 'Z' + 1)) >> 2;  // 0x80 >> 2 is 0x20
    std::memcpy(out, &small, 8);
    const std::uint64_t stop = (x & kHigh) | Digits(x);
    const std::size_t letters = std::min(stop ? BytesBefore(stop) : 8, n - i);
    i += letters;
    out += letters;
    if (letters == 8 || i == n || (kCut && out >= limit)) continue;
    if (p[i] < 0x80) {
      // A digit run.
      const std::uint64_t y = letters == 0 ? x : WordAt(p, i, n);
      const std::uint64_t ends = ~Digits(y) & kHigh;  // zeros past the name's end are no digits
      if (ends == 0) {
        out = PutAscii<kCut>(p, n, i, out, limit);  // a run of 8 digits or more
        continue;
      }
      const std::size_t run = BytesBefore(ends);
      const std::size_t zeros = std::min(BytesBefore(y ^ kOnes * '0'), run);
      out[0] = kRun;
      out[1] = static_cast<char>(run - zeros);
      const std::uint64_t digits = Skip(y, zeros);
      std::memcpy(out + 2, &digits, 8);
      out += 2 + run - zeros;
      *out++ = static_cast<char>(zeros);
      i += run;
      continue;
    }
    // Characters above ASCII, up to the next ASCII byte.
    if (!forms) forms = cp936::FormTable();
    do {
      std::size_t length;
      const std::uint16_t form = FormAt(p, n, i, forms, length);
      if (form == 0) return PutBytesKey<kCut>(disk, !cp936::IsUtf8(disk), start, limit);
      // A character's form is never longer than its UTF-8 sequence.
      if (form >= 0x100) *out++ = static_cast<char>(form >> 8);
      *out++ = static_cast<char>(form & 0xFF);
      i += length;
    } while (i < n && p[i] >= 0x80 && (!kCut || out < limit));
  }
  if constexpr (kCut) {
    // A cut key that holds a form is the whole key's only when every
    // character after the cut has one too. (Without forms it holds ASCII
    // alone, which both ways of taking a name write alike.)
    while (forms && i < n) {
      std::size_t length = 1;
      if (p[i] >= 0x80 && FormAt(p, n, i, forms, length) == 0)
        return PutBytesKey<kCut>(disk, !cp936::IsUtf8(disk), start, limit);
      i += length;
    }
  }
  return out;
}

inline std::uint64_t BigEndian64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

int CompareBytes(std::string_view a, std::string_view b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

void AppendSortKey(std::string_view diskName, std::string& key) {
  const std::size_t start = key.size();
  key.resize(start + KeyRoom(diskName.size()));
  char* end = PutNameKey<false>(diskName, key.data() + start, nullptr);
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

void NameSorter::Reserve(std::size_t n, std::size_t /*nameBytes*/) {
  names_.reserve(n);
  items_.reserve(n);
  Room(n * kHeadSize + kHeadRoom);
}

inline char* NameSorter::Room(std::size_t bytes) {
  if (capacity_ - used_ < bytes) Grow(bytes);
  return bytes_.get() + used_;
}

void NameSorter::Grow(std::size_t bytes) {
  const std::size_t capacity = std::max({capacity_ * 2, used_ + bytes, std::size_t{4096}});
  std::unique_ptr<char[]> grown(new char[capacity]);
  if (used_ > 0) std::memcpy(grown.get(), bytes_.get(), used_);
  bytes_ = std::move(grown);
  capacity_ = capacity;
}

void NameSorter::Add(std::string_view diskName) {
  // Written where it stays (rather than made in registers): the head is
  // read back as words only when sorting, long after these bytes are
  // written, so reading it does not wait for them.
  char* head = Room(kHeadRoom);
  char* end = PutNameKey<true>(diskName, head, head + kHead + 1);
  const auto length = std::min(static_cast<std::size_t>(end - head), kHead + 1);
  std::memset(end, 0, kHeadSize);  // within the room however far the key was written
  head[kHead] = static_cast<char>(length);
  used_ += kHeadSize;
  names_.push_back(diskName);
}

void NameSorter::SortHeads(Item* items, std::size_t n, std::size_t depth, Item* spare) {
  if (n <= 32) {
    // Most folders are small: a plain insertion sort (its loop guesses
    // right but once an item).
    for (std::size_t i = 1; i < n; ++i) {
      const Item item = items[i];
      std::size_t j = i;
      for (; j > 0 && HeadLess(item, items[j - 1]); --j) items[j] = items[j - 1];
      items[j] = item;
    }
    return;
  }
  // A larger one is split by the head's byte at depth (the bytes before
  // are equal), each part sorted on its own: counting and moving are
  // cheaper than comparisons whose outcome cannot be foreseen.
  for (; depth < kHeadSize; ++depth) {
    const auto byte = [depth](const Item& item) {
      return static_cast<unsigned char>(depth < 8 ? item.hi >> (56 - 8 * depth)
                                                  : item.lo >> (120 - 8 * depth));
    };
    std::size_t count[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++count[byte(items[i])];
    if (count[byte(items[0])] == n) continue;  // all alike: the next byte
    std::size_t at[256];
    for (std::size_t b = 0, sum = 0; b < 256; sum += count[b++]) at[b] = sum;
    for (std::size_t i = 0; i < n; ++i) spare[at[byte(items[i])]++] = items[i];
    std::copy(spare, spare + n, items);
    for (std::size_t b = 0, start = 0; b < 256; start += count[b++])
      if (count[b] > 1) SortHeads(items + start, count[b], depth + 1, spare + start);
    return;
  }
  // Every head alike: the ties are sorted after.
}

void NameSorter::Sort(std::vector<std::uint32_t>& order) {
  static_assert(sizeof(std::string_view) + kHeadSize + sizeof(Item) == kBytesPerName);
  const std::size_t n = names_.size();
  if (items_.size() < n) items_.resize(n);  // kept at its size: no zeros to write for each folder
  Item* const items = items_.data();
  const char* head = bytes_.get();
  for (std::size_t i = 0; i < n; ++i, head += kHeadSize)
    items[i] = {BigEndian64(head), BigEndian64(head + 8), static_cast<std::uint32_t>(i)};
  if (n <= kSplitNames) {
    if (spare_.size() < n) spare_.resize(n);
    SortHeads(items, n, 0, spare_.data());
  } else {
    // A folder too large for the spare items it would take to be split.
    std::sort(items, items + n, [](const Item& a, const Item& b) { return HeadLess(a, b); });
  }
  // Names whose heads tie lie next to each other now.
  used_ = 0;  // the heads are read: the bytes are free for whole keys
  for (std::size_t i = 1; i < n; ++i) {
    if (items[i].hi != items[i - 1].hi || items[i].lo != items[i - 1].lo) continue;
    std::size_t end = i + 1;
    while (end < n && items[end].hi == items[i].hi && items[end].lo == items[i].lo) ++end;
    SortTied(items + i - 1, items + end);
    i = end;
  }
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = items[i].index;
  Clear();
}

void NameSorter::SortTied(Item* first, Item* last) {
  const auto byBytes = [this](std::uint32_t a, std::uint32_t b) {
    return CompareBytes(names_[a], names_[b]) < 0;
  };
  if ((first->lo & 0xFF) <= kHead) {
    // The whole keys are in the heads, and equal: by the names' bytes.
    std::sort(first, last, [&](const Item& a, const Item& b) { return byBytes(a.index, b.index); });
    return;
  }
  // The keys go on beyond their heads: made whole here, once each.
  tied_.clear();
  used_ = 0;
  for (const Item* it = first; it != last; ++it) {
    const std::string_view name = names_[it->index];
    char* start = Room(KeyRoom(name.size()));
    char* end = PutNameKey<false>(name, start, nullptr);
    const auto length = static_cast<std::size_t>(end - start);
    tied_.push_back({used_, length, it->index});
    used_ += length;
  }
  const char* keys = bytes_.get();
  std::sort(tied_.begin(), tied_.end(), [&](const Tied& a, const Tied& b) {
    // Their first kHead bytes are equal, and every key is longer.
    const int c = CompareBytes({keys + a.keyAt + kHead, a.keyLength - kHead},
                               {keys + b.keyAt + kHead, b.keyLength - kHead});
    return c != 0 ? c < 0 : byBytes(a.index, b.index);
  });
  for (std::size_t k = 0; k < tied_.size(); ++k) first[k].index = tied_[k].index;
  used_ = 0;
}

void NameSorter::Clear() {
  names_.clear();
  used_ = 0;
}

void NameSorter::Release() {
  std::vector<std::string_view>().swap(names_);
  std::vector<Item>().swap(items_);
  std::vector<Item>().swap(spare_);
  std::vector<Tied>().swap(tied_);
  bytes_.reset();
  used_ = capacity_ = 0;
}

std::size_t NameSorter::bytesHeld() const {
  return names_.size() * kBytesPerName;
}

}  // namespace nameorder
