// The order in which a folder's entries are listed: name order, the same on
// every machine and every file system, whatever order the kernel gives.
//
// Names are compared character by character, in code page 936:
// - a run of ASCII digits compares by its numeric value (a2 before a10, of
//   any length); of two runs of equal value, the one with fewer leading zeros
//   comes first (a1 before a01); against any other character a run compares
//   by its first digit;
// - ASCII letters compare without case (as small letters);
// - every other character compares by its bytes in code page 936, which puts
//   the common Chinese characters in their pinyin order; a two-byte
//   character is one character, and its second byte is never taken for a
//   letter or a digit;
// - a name that ends where the other goes on comes first.
// A name that code page 936 cannot hold compares the same way over its
// on-disk bytes as they are: a UTF-8 name character by character in UTF-8,
// any other name as two-byte characters of code page 936 where a lead byte
// opens one. Names equal by these rules (a.txt and A.TXT) are ordered by
// their exact on-disk bytes, so no two names of one folder compare equal.
//
// A name is turned into a sort key: a byte string whose plain byte order is
// the order above. A folder's listing (NameSorter) is sorted by the first
// bytes of each name's key alone, which almost always differ within a
// folder, so that each comparison is one integer comparison (and a larger
// folder is first split by those bytes); only names whose first key bytes
// tie have their whole keys made and compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nameorder {

// Appends the sort key of an on-disk name to key. Keys compare as byte
// strings, a key that is the start of the other first.
void AppendSortKey(std::string_view diskName, std::string& key);
std::string SortKey(std::string_view diskName);

// Negative, zero or positive as a comes before, is, or comes after b in name
// order; zero only for equal bytes.
int Compare(std::string_view a, std::string_view b);
inline bool Before(std::string_view a, std::string_view b) {
  return Compare(a, b) < 0;
}

// Sorts the names of one folder. Add every name, then Sort: it gives the
// positions of the names (counted from 0 in the order they were added) in
// name order and empties the sorter, which keeps its memory for the next
// folder. The names are not copied: they must stay where they are until
// Sort returns.
class NameSorter {
 public:
  NameSorter() = default;
  NameSorter(const NameSorter&) = delete;
  NameSorter& operator=(const NameSorter&) = delete;

  // Room for n names of nameBytes bytes in all (a hint).
  void Reserve(std::size_t n, std::size_t nameBytes);
  void Add(std::string_view diskName);
  std::size_t size() const { return names_.size(); }
  void Sort(std::vector<std::uint32_t>& order);
  void Clear();
  // Clear, and give back the memory held.
  void Release();
  // Bytes held for the names added so far.
  std::size_t bytesHeld() const;

  // Bytes a sorter holds per name (for the stated bounds): the name, its
  // head and its Item (a folder of up to 65,536 names takes one Item more
  // each); names whose heads tie (see below) take their whole keys besides
  // while they are sorted.
  static constexpr std::size_t kBytesPerName = sizeof(std::string_view) + 16 + 3 * sizeof(std::uint64_t);

 private:
  // A name is sorted by its head: the first 15 bytes of its key, then its
  // key's length up to 16 (16: it goes on). Heads compare as the keys do, up
  // to ties; heads that tie with a length below 16 are of equal keys. Each
  // name's head is written as bytes when it is added, and read into an Item
  // (big-endian in hi and lo, so that heads compare as integers) to sort.
  struct Item {
    std::uint64_t hi, lo;
    std::uint32_t index;  // of the name, in the order added
  };
  static bool HeadLess(const Item& a, const Item& b) {
    // One 128-bit comparison, without branches.
    using Head = unsigned __int128;
    return (Head{a.hi} << 64 | a.lo) < (Head{b.hi} << 64 | b.lo);
  }
  // Puts n items, whose heads agree in their first depth bytes, in order by
  // their heads (spare: room for n items).
  static void SortHeads(Item* items, std::size_t n, std::size_t depth, Item* spare);
  // Puts items whose heads tie in order by their whole keys.
  void SortTied(Item* first, Item* last);
  // Room for bytes more in bytes_.
  inline char* Room(std::size_t bytes);
  void Grow(std::size_t bytes);

  std::vector<std::string_view> names_;
  std::vector<Item> items_, spare_;
  // The heads of the names added, one after the other; while ties are
  // sorted, the whole keys of the tied names instead, and where each lies.
  std::unique_ptr<char[]> bytes_;
  std::size_t used_ = 0, capacity_ = 0;
  struct Tied {
    std::size_t keyAt, keyLength;
    std::uint32_t index;
  };
  std::vector<Tied> tied_;
};

}  // namespace nameorder
