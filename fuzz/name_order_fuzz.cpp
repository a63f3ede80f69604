// The name order over on-disk names: sort keys (AppendSortKey, SortKey),
// Compare and a folder's sorting (NameSorter), for names of any bytes (as a
// file system hands them over: UTF-8, code page 936, neither), and names
// built from digits, letters of both cases and Chinese characters, to meet
// digit runs, ties of case and long equal heads.
//
// Invariants:
// - AppendSortKey keeps what the key held and appends exactly SortKey;
// - Compare is zero exactly for equal bytes, antisymmetric, and orders as
//   the sort keys do where they differ and as the bytes do where they tie
//   (so it is a total order: that of the pairs of key and bytes);
// - for ASCII names, the keys order as a plain reference does: character
//   by character, a run of digits by its value and then by fewer leading
//   zeros, against any other character as a digit, letters without case,
//   other bytes as they are, the shorter name first where one goes on;
// - NameSorter gives a permutation of the names added in Compare order,
//   and the same once more when the sorter is used again.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/NameOrder.h"
#include "fuzz/FuzzCheck.h"

namespace {

using fuzzcheck::Escaped;

int Sign(int v) {
  return (v > 0) - (v < 0);
}

int CompareBytes(std::string_view a, std::string_view b) {
  return Sign(a.compare(b));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The plain reference for ASCII names, by the rules above.
int ReferenceAscii(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = IsDigit(a[i]), db = IsDigit(b[j]);
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      std::size_t si = i, sj = j;
      while (si < ei && a[si] == '0') ++si;
      while (sj < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;  // magnitude
      const int digits = CompareBytes(a.substr(si, ei - si), b.substr(sj, ej - sj));
      if (digits != 0) return digits;
      if (si - i != sj - j) return si - i < sj - j ? -1 : 1;  // fewer leading zeros first
      i = ei;
      j = ej;
      continue;
    }
    auto fold = [](char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); };
    // A run stands as a digit against any other character.
    const unsigned char ca = da ? '0' : fold(a[i]), cb = db ? '0' : fold(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string MakeName(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(40);
  static const char* const kParts[] = {
      "0",
      "1",
      "9",
      "00",
      "007",
      "10",
      "a",
      "A",
      "b",
      "Z",
      "z",
      "-",
      ".",
      " ",
      "_",
      "~",
      "/",
      ":",
      "\x7F",
      "\t",
      "中",
      "文",        // UTF-8
      "\xD6\xD0",  // 中 in code page 936
      "\xB0\x41",  // a two-byte character whose second byte is "A"
      "\x81",      // a lone lead byte
      "\xFF",
      "\xC3\xBC",              // ü in UTF-8
      "\xF0\x9F\x93\xB7",      // a character outside code page 936
      "18446744073709551616",  // a run past 64 bits
      "photo_2024_",
      "IMG",
  };
  std::string name;
  const std::size_t parts = in.ConsumeIntegralInRange<std::size_t>(0, 12);
  for (std::size_t k = 0; k < parts; ++k)
    name += kParts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kParts) - 1)];
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> names(in.ConsumeIntegralInRange<std::size_t>(1, 40));
  for (std::string& n : names) n = MakeName(in);

  std::vector<std::string> keys;
  for (const std::string& n : names) {
    keys.push_back(nameorder::SortKey(n));
    std::string key = "prefix";
    nameorder::AppendSortKey(n, key);
    FUZZ_CHECK(key == "prefix" + keys.back(), "\"" + Escaped(n) + "\": AppendSortKey appends otherwise");
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& a = names[i];
    FUZZ_CHECK(nameorder::Compare(a, a) == 0, "\"" + Escaped(a) + "\" is not equal to itself");
    for (std::size_t j = 0; j < names.size(); ++j) {
      const std::string& b = names[j];
      const std::string about = "\"" + Escaped(a) + "\" / \"" + Escaped(b) + "\"";
      const int c = Sign(nameorder::Compare(a, b));
      FUZZ_CHECK((c == 0) == (a == b), about + ": zero exactly for equal bytes");
      FUZZ_CHECK(c == -Sign(nameorder::Compare(b, a)), about + ": not antisymmetric");
      const int byKeys = CompareBytes(keys[i], keys[j]);
      FUZZ_CHECK(c == (byKeys != 0 ? byKeys : CompareBytes(a, b)), about + ": Compare and the keys disagree");
      if (IsAscii(a) && IsAscii(b))
        FUZZ_CHECK(byKeys == ReferenceAscii(a, b), about + ": keys " + std::to_string(byKeys) +
                                                       ", reference " + std::to_string(ReferenceAscii(a, b)));
    }
  }

  nameorder::NameSorter sorter;
  std::vector<std::uint32_t> first;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& n : names) sorter.Add(n);
    std::vector<std::uint32_t> order;
    sorter.Sort(order);
    FUZZ_CHECK(order.size() == names.size(), "the sorter lost or added names");
    std::vector<std::uint32_t> seen = order;
    std::sort(seen.begin(), seen.end());
    for (std::size_t k = 0; k < seen.size(); ++k)
      FUZZ_CHECK(seen[k] == k, "the sorter's order is no permutation");
    for (std::size_t k = 1; k < order.size(); ++k)
      FUZZ_CHECK(nameorder::Compare(names[order[k - 1]], names[order[k]]) <= 0,
                 "the sorter put \"" + Escaped(names[order[k - 1]]) + "\" before \"" +
                     Escaped(names[order[k]]) + "\"");
    if (round == 0) {
      first = order;
    } else {
      // Equal names may come in either order; the names themselves may not.
      for (std::size_t k = 0; k < order.size(); ++k)
        FUZZ_CHECK(names[order[k]] == names[first[k]], "the sorter sorts otherwise when used again");
    }
  }
  return 0;
}
