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
// Each name is turned once into a sort key: a byte string whose plain byte
// order is the order above. A folder's listing is sorted by keys made once
// per entry (NameSorter), so that each comparison is a few integer
// comparisons, seldom a memcmp.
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
  std::size_t size() const { return items_.size(); }
  void Sort(std::vector<std::uint32_t>& order);
  void Clear();
  // Clear, and give back the memory held.
  void Release();
  // Bytes held for the names added so far and the keys made of them.
  std::size_t bytesHeld() const;

  // Bytes a sorter holds per name beyond its key (for the stated bounds).
  static constexpr std::size_t kBytesPerName =
      sizeof(std::uint64_t) * 2 + sizeof(std::string_view) + sizeof(std::size_t);

 private:
  struct Item {
    std::uint64_t head;  // the key's first 8 bytes, big-endian, zeros after its end
    std::uint32_t keyLength;
    std::uint32_t index;  // of the name, in the order added
  };
  bool Less(const Item& a, const Item& b) const;
  char* Room(std::size_t bytes);

  std::vector<Item> items_;
  std::vector<std::string_view> names_;
  std::vector<std::size_t> keyAt_;  // where each name's key starts in keys_
  std::unique_ptr<char[]> keys_;    // every key, one after the other
  std::size_t keysUsed_ = 0, keysCapacity_ = 0;
};

}  // namespace nameorder
