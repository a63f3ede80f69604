// Name order: the order in which a folder's entries are listed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/NameOrder.h"
#include "base/SystemCalls.h"
#include "search/FolderListing.h"
#include "support/TempTree.h"

namespace {

int Sign(int v) {
  return (v > 0) - (v < 0);
}

// The positions NameSorter gives, as names.
std::vector<std::string> Sorted(const std::vector<std::string>& names) {
  nameorder::NameSorter sorter;
  for (const std::string& n : names) sorter.Add(n);
  std::vector<std::uint32_t> order;
  sorter.Sort(order);
  std::vector<std::string> out;
  for (std::uint32_t i : order) out.push_back(names[i]);
  EXPECT_EQ(sorter.size(), 0u) << "the sorter is empty again after sorting";
  return out;
}

std::string Repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// Each row lists names (on-disk bytes) in the order they must come in.
struct Row {
  const char* what;
  std::vector<std::string> names;
};

std::vector<Row> Table() {
  return {
      {"digit runs by value, fewer leading zeros first on a tie",
       {"a", "a1", "a01", "a001", "a2", "a9", "a10", "a010", "a11", "a100", "b"}},
      {"a run against other characters by its first digit",
       {"a", "a b", "a-1", "a.txt", "a0", "a1", "a9z", "a10", "a:", "a_", "aa", "a~"}},
      {"several runs, each compared on its own",
       {"1-1", "1-2", "1-10", "2-1", "10-1", "v1.2.9", "v1.2.10", "v1.10.0", "v2"}},
      {"runs of equal value with zeros: the zeros decide at once", {"x1z", "x01a", "x01b", "x001"}},
      {"ASCII letters without case; the same name in other case by its bytes",
       {"ABC", "Abc", "abc", "abD", "abe", "B", "b.txt", "IMG_0001.JPG", "img_0001.jpg", "img_0002.JPG"}},
      {"capitals against the punctuation between them and the small letters", {"a[", "a_", "a`", "aZ", "a{"}},
      {"episodes of a series", {"第1集", "第2集", "第9集", "第10集", "第11集", "第100集"}},
      {"Chinese in pinyin order (GB2312), not in code point order",
       {"啊", "报告", "北", "测试", "数据", "照片", "中"}},
      {"punctuation in byte order: ASCII before full-width",
       {"a b", "a!", "a(1)", "a,b", "a-b", "a.b", "a_b", "a（1）", "a，b"}},
      {"mixed scripts: ASCII, then Chinese", {"2024年", "abc", "Zeta", "报告2", "报告10", "报告a"}},
      {"a two-byte character's second byte is no letter: 乑 (81 5A) before 乤 (81 61)", {"乑", "乤"}},
      {"not UTF-8: code page 936 bytes compare as code page 936",
       {"\xB5\xDA"
        "2\xBC\xAF",
        "\xB5\xDA"
        "10\xBC\xAF",
        "\xB5\xDA"
        "11\xBC\xAF"}},
      {"not UTF-8: the byte after a lead byte is no digit",
       {"\xB5"
        "10",
        "\xB5"
        "2"}},
      {"not UTF-8: lone bytes as they are", {"b.dat", "b\x80.dat", "b\xFF.dat", "b\xFF\xFF.dat"}},
      {"UTF-8 that code page 936 cannot hold: digits after it still count",
       {"사2", "사10", "사진2", "사진10", "📷1", "📷9", "📷10"}},
      {"very long runs: by count of digits, then digit by digit; zeros beyond 255",
       {"n18446744073709551615", "n18446744073709551616", "n" + Repeat('9', 100), "n1" + Repeat('0', 100),
        "n" + Repeat('9', 299), "n1" + Repeat('0', 299), "n1" + Repeat('0', 298) + "1",
        "n2" + Repeat('0', 299), "n1" + Repeat('0', 300)}},
      {"leading zeros counted beyond one byte",
       {"z5", "z" + Repeat('0', 254) + "5", "z" + Repeat('0', 255) + "5", "z" + Repeat('0', 256) + "5",
        "z" + Repeat('0', 300) + "5", "z6"}},
      {"zero itself", {"0", "0a", "00", "000", "1"}},
  };
}

TEST(NameOrder, TableOfNamesInOrder) {
  for (const Row& row : Table()) {
    SCOPED_TRACE(row.what);
    for (std::size_t i = 0; i < row.names.size(); ++i) {
      EXPECT_EQ(nameorder::Compare(row.names[i], row.names[i]), 0) << row.names[i];
      for (std::size_t j = i + 1; j < row.names.size(); ++j) {
        EXPECT_LT(nameorder::Compare(row.names[i], row.names[j]), 0)
            << row.names[i] << " before " << row.names[j];
        EXPECT_GT(nameorder::Compare(row.names[j], row.names[i]), 0)
            << row.names[j] << " after " << row.names[i];
      }
    }
    // The sorter gives the same order from any start.
    std::vector<std::string> shuffled = row.names;
    std::reverse(shuffled.begin(), shuffled.end());
    EXPECT_EQ(Sorted(shuffled), row.names);
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    EXPECT_EQ(Sorted(shuffled), row.names);
  }
}

TEST(NameOrder, EmptySorterAndEmptyName) {
  EXPECT_TRUE(Sorted({}).empty());
  EXPECT_LT(nameorder::Compare("", "a"), 0);
  EXPECT_LT(nameorder::Compare("", "0"), 0);
  EXPECT_EQ(nameorder::SortKey(""), "");
}

// A name written in code page 936 bytes (by an older system) sorts as the
// same name in UTF-8 does, its bytes deciding only between the two.
TEST(NameOrder, CodePage936BytesOnDiskSortAsTheirUtf8Name) {
  const std::vector<std::pair<std::string, std::string>> same = {
      {"第10集.mp4",
       "\xB5\xDA"
       "10\xBC\xAF.mp4"},
      {"乑Zz", "\x81\x5AZz"},
      {"报告 (2).DOC", "\xB1\xA8\xB8\xE6 (2).DOC"},
  };
  for (const auto& [utf8, gbk] : same) {
    SCOPED_TRACE(utf8);
    EXPECT_EQ(nameorder::SortKey(utf8), nameorder::SortKey(gbk));
    EXPECT_NE(nameorder::Compare(utf8, gbk), 0);
  }
}

// Random names from pieces that the rules treat differently; the order must
// be total (one name never before itself, before is the reverse of after,
// and it chains), and the sorter's shortcuts must give what Compare gives.
std::string RandomName(std::mt19937& random) {
  static const std::vector<std::string> pieces = {"a",
                                                  "A",
                                                  "b",
                                                  "B",
                                                  "z",
                                                  "Z",
                                                  "0",
                                                  "00",
                                                  "1",
                                                  "01",
                                                  "9",
                                                  "10",
                                                  "123456789012345678901234567890",
                                                  " ",
                                                  ".",
                                                  "-",
                                                  "_",
                                                  "[",
                                                  "`",
                                                  "~",
                                                  "中",
                                                  "啊",
                                                  "第",
                                                  "集",
                                                  "乑",
                                                  "乤",
                                                  "ü",
                                                  "사",
                                                  "📷",
                                                  "\xB5",
                                                  "\xDA",
                                                  "\x81",
                                                  "\x5A",
                                                  "\xFF",
                                                  "\x80",
                                                  "\xC3",
                                                  "\xE4\xB8"};
  std::uniform_int_distribution<std::size_t> count(0, 6), piece(0, pieces.size() - 1);
  std::string name;
  for (std::size_t n = count(random); n > 0; --n) name += pieces[piece(random)];
  return name;
}

TEST(NameOrder, IsATotalOrderOnRandomNames) {
  std::mt19937 random(20261221);
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back(RandomName(random));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());

  std::uniform_int_distribution<std::size_t> pick(0, names.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    const std::string& a = names[pick(random)];
    const std::string& b = names[pick(random)];
    const std::string& c = names[pick(random)];
    const int ab = nameorder::Compare(a, b), bc = nameorder::Compare(b, c), ac = nameorder::Compare(a, c);
    ASSERT_EQ(Sign(ab), -Sign(nameorder::Compare(b, a))) << a << " / " << b;
    ASSERT_EQ(ab == 0, a == b) << a << " / " << b;
    if (ab < 0 && bc < 0) {
      ASSERT_LT(ac, 0) << a << " < " << b << " < " << c;
    }
    if (ab > 0 && bc > 0) {
      ASSERT_GT(ac, 0) << a << " > " << b << " > " << c;
    }
  }

  // Sorted by Compare, every name is before all that follow it; the sorter
  // gives exactly that order.
  std::vector<std::string> byCompare = names;
  std::shuffle(byCompare.begin(), byCompare.end(), random);
  std::stable_sort(byCompare.begin(), byCompare.end(),
                   [](const std::string& a, const std::string& b) { return nameorder::Before(a, b); });
  for (std::size_t i = 0; i + 1 < byCompare.size(); ++i)
    ASSERT_LT(nameorder::Compare(byCompare[i], byCompare[i + 1]), 0)
        << byCompare[i] << " / " << byCompare[i + 1];
  std::vector<std::string> shuffled = names;
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  EXPECT_EQ(Sorted(shuffled), byCompare);
}

// A folder too large to be split by the first key bytes is sorted by
// comparisons alone, to the same order.
TEST(NameOrder, VeryLargeFolderInTheSameOrder) {
  std::mt19937 random(4242);
  std::vector<std::string> names;
  for (int i = 0; i < 70000; ++i)
    names.push_back(RandomName(random) + std::to_string(i % 1000) + RandomName(random));
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  ASSERT_GT(names.size(), 65536u);
  // By whole keys made once each, then by bytes: Compare's order.
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const std::string& n : names) keyed.emplace_back(nameorder::SortKey(n), n);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> expected;
  for (const auto& k : keyed) expected.push_back(k.second);
  std::shuffle(names.begin(), names.end(), random);
  EXPECT_EQ(Sorted(names), expected);
}

// Names of ASCII letters and punctuation, without digits, compare as their
// bytes with capitals made small do, whatever their length (long runs of
// such bytes are taken several at a time); only "A" to "Z" are made small,
// not their neighbours "@", "[", "`" and "{".
TEST(NameOrder, AsciiWithoutDigitsComparesAsItsSmallLetters) {
  const std::string alphabet = "@AMZ[`amz{_ .-~!";
  std::mt19937 random(4711);
  std::uniform_int_distribution<std::size_t> length(0, 40), pick(0, alphabet.size() - 1);
  auto small = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string a, b;
    for (std::size_t k = length(random); k > 0; --k) a += alphabet[pick(random)];
    b = a.substr(0, length(random) % (a.size() + 1));
    for (std::size_t k = length(random) % 12; k > 0; --k) b += alphabet[pick(random)];
    const int bySmall = small(a).compare(small(b));
    const int expected = bySmall != 0 ? bySmall : a.compare(b);
    ASSERT_EQ(Sign(nameorder::Compare(a, b)), Sign(expected)) << a << " / " << b;
  }
}

// The names in Compare's order.
std::vector<std::string> ByCompare(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return nameorder::Before(a, b); });
  return names;
}

// The sorter looks at the first key bytes of each name alone and makes the
// whole keys only where those tie: names built around where that look ends
// (a digit run cut there, names alike up to it and apart after it, keys of
// about its length, characters without a code page 936 form after it) must
// come out as Compare puts them.
TEST(NameOrder, SorterAgreesWithCompareAroundTheFirstKeyBytes) {
  std::vector<std::string> names;
  const std::vector<std::string> leads = {"", "a", "A", "中", "第", "x_", "IMG_"};
  const std::vector<std::string> tails = {
      "",  "1", "01",   "9",  "10", "123456789", "1234567890123", "00000", "0001",    "2.5",
      "a", "B", ".txt", "中", "사", "\xFF",      "\x80",          "乑",    "\xB5\xDA"};
  for (const std::string& lead : leads)
    for (std::size_t k = 0; k <= 20; ++k) {
      // A lead repeated, then a tail: the tail starts on every byte of the
      // first key bytes and past them.
      std::string base;
      for (std::size_t r = 0; r < k; ++r) base += lead.empty() ? "z" : lead;
      for (const std::string& tail : tails) names.push_back(base + tail);
      names.push_back(base + Repeat('7', k));
      names.push_back(Repeat('0', k) + base);
    }
  // Keys of exactly the length looked at, and one byte either side; the same
  // name in other case (equal keys, told apart by their bytes).
  for (std::size_t k = 12; k <= 18; ++k) {
    names.push_back(Repeat('m', k));
    names.push_back(Repeat('M', k));
    names.push_back(Repeat('m', k - 1) + "M");
    names.push_back(Repeat('m', k) + "1");
    names.push_back("5" + Repeat('m', k));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::vector<std::string> expected = ByCompare(names);
  std::vector<std::string> shuffled = names;
  std::mt19937 random(99);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    ASSERT_EQ(Sorted(shuffled), expected);
  }
  // In small groups too, as most folders are.
  for (std::size_t at = 0; at + 8 <= shuffled.size(); at += 8) {
    const std::vector<std::string> group(shuffled.begin() + at, shuffled.begin() + at + 8);
    ASSERT_EQ(Sorted(group), ByCompare(group));
  }
}

// Names of ASCII letters, digits and punctuation (taken several bytes at a
// time) against a plain reading of the rules, one character after the
// other: runs by value, then by their leading zeros; letters without case;
// a run against another character by its first digit; the shorter name
// first; then the bytes.
int AsciiRule(const std::string& a, const std::string& b) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto small = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      std::size_t si = i, sj = j;
      while (si < ei && a[si] == '0') ++si;
      while (sj < ej && b[sj] == '0') ++sj;
      const std::string va = a.substr(si, ei - si), vb = b.substr(sj, ej - sj);
      if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
      if (va != vb) return va < vb ? -1 : 1;
      if (si - i != sj - j) return si - i < sj - j ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const unsigned char ca = small(a[i]), cb = small(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
  return a.compare(b);
}

TEST(NameOrder, AsciiNamesFollowThePlainRules) {
  const std::string alphabet = "0000123456789aAzZ_-. ~@[`{";
  std::mt19937 random(31337);
  std::uniform_int_distribution<std::size_t> length(0, 40), pick(0, alphabet.size() - 1), cut(0, 40);
  std::vector<std::string> names;
  for (int i = 0; i < 4000; ++i) {
    std::string name;
    if (!names.empty() && i % 2 == 1) {
      // Alike to an earlier name for a while, so that names differ late.
      const std::string& other = names[random() % names.size()];
      name = other.substr(0, std::min(other.size(), cut(random)));
    }
    for (std::size_t k = length(random) % 24; k > 0; --k) name += alphabet[pick(random)];
    names.push_back(name);
  }
  for (int i = 0; i < 40000; ++i) {
    const std::string& a = names[random() % names.size()];
    const std::string& b = names[random() % names.size()];
    ASSERT_EQ(Sign(nameorder::Compare(a, b)), Sign(AsciiRule(a, b))) << a << " / " << b;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::string> byRule = names;
  std::sort(byRule.begin(), byRule.end(),
            [](const std::string& a, const std::string& b) { return AsciiRule(a, b) < 0; });
  std::shuffle(names.begin(), names.end(), random);
  EXPECT_EQ(Sorted(names), byRule);
}

// A folder's listing, read from the disk, takes each name whole from its
// record (names of every length around the records' 8-byte steps).
TEST(NameOrder, ListingOfAFolderOnDiskIsInNameOrder) {
  testing_support::TempTree tree;
  std::vector<std::string> names;
  for (std::size_t k = 1; k <= 40; ++k) {
    names.push_back(Repeat('n', k - 1) + std::to_string(k % 10));
    names.push_back("第" + std::to_string(k) + "集" + Repeat('x', k % 9));
  }
  names.push_back(Repeat('L', 255));
  for (const std::string& n : names) tree.file(n);
  fsys::SystemCalls sys;
  const int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  search::ListingScratch scratch;
  search::FolderListing listing;
  std::atomic<bool> stop{false};
  ASSERT_EQ(search::ReadListing(sys, fd, nullptr, scratch, 1000, stop, nullptr, listing),
            search::ListResult::kRead);
  ::close(fd);
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < listing.size(); ++i) listed.push_back(listing.Record(i)->d_name);
  EXPECT_EQ(listed, ByCompare(names));
}

TEST(NameOrder, SorterKeepsNothingBetweenFolders) {
  nameorder::NameSorter sorter;
  std::vector<std::uint32_t> order;
  const std::vector<std::string> first = {"b", "a", "c"}, second = {"y10", "y9"};
  for (const std::string& n : first) sorter.Add(n);
  sorter.Sort(order);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 0, 2}));
  EXPECT_EQ(sorter.bytesHeld(), 0u);
  for (const std::string& n : second) sorter.Add(n);
  sorter.Sort(order);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 0}));
}

}  // namespace
