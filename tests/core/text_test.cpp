// Text in code page 936, folder texts, and the conversions of field texts.
#include <gtest/gtest.h>

#include <string>

#include "base/ConversionError.h"
#include "base/Cp936.h"
#include "base/Folders.h"

namespace {

// "中文" in code page 936 and in UTF-8.
const std::string kGbk = "\xD6\xD0\xCE\xC4";
// Three bytes a character here against two in kGbk; the folder test cuts both strings by these
// widths, so a change of either text must keep them.
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

// Works out the expected UTF-16 without the code under test. The input must be well-formed UTF-8:
// the length comes from the lead byte alone, and the bytes after it are neither checked nor looked
// for past the end.
std::u16string U16(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    // Unsigned, because where char is signed a byte above 0x7F would be negative and pass for a
    // one-byte character below.
    unsigned char c = utf8[i];
    char32_t cp;
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    // Each following byte adds six bits: E4 B8 AD starts as 0x4, becomes 0x138, then 0x4E2D.
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += n;
    // Beyond 16 bits a character takes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
    // upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

TEST(Cp936, ExactTextGoesBothWays) {
  for (const std::string& utf8 : {std::string("plain.txt"), kUtf8, "a " + kUtf8 + ",b'\".txt"}) {
    SCOPED_TRACE(utf8);
    const cp936::Lossy fromDisk = cp936::FromDisk(utf8);
    ASSERT_TRUE(fromDisk.exact);
    EXPECT_EQ(cp936::ToDisk(fromDisk.text), utf8);
    EXPECT_EQ(cp936::ToUtf16(fromDisk.text), U16(utf8));
    EXPECT_EQ(cp936::FromUtf16(U16(utf8)), fromDisk.text);
  }
  EXPECT_EQ(cp936::FromDisk(kUtf8).text, kGbk);
}

TEST(Cp936, WhatCannotBeCarriedOverSaysSo) {
  // An emoji and a Hangul syllable have no code page 936 form; a lone lead
  // byte, a lead byte at the end and invalid UTF-8 are no text at all.
  const std::string emoji = "\xF0\x9F\x98\x80", hangul = "\xEA\xB0\x80";
  for (const std::string& disk : {"a" + emoji + "b", hangul, std::string("x\xFFy"), std::string("\xC3")}) {
    SCOPED_TRACE(disk);
    const cp936::Lossy l = cp936::FromDisk(disk);
    EXPECT_FALSE(l.exact);
    EXPECT_NE(l.text.find('?'), std::string::npos) << "the best text marks what is missing";
  }
  EXPECT_EQ(cp936::FromDisk("a" + emoji + "b").text, "a?b");
  EXPECT_EQ(cp936::FromDisk("b\xFF.dat").text, "b?.dat") << "a bad byte stands for itself alone";
  // The x is no hex digit, so the escape ends before it. It is also no continuation byte, so it
  // survives as itself after the two marks.
  EXPECT_EQ(cp936::FromDisk("\xE4\xB8x").text, "??x") << "a cut-off sequence: each byte alone";
  // The strict conversion gives no value at all; the lossy one puts a single mark for the whole
  // surrogate pair.
  EXPECT_FALSE(cp936::FromUtf16(U16("a" + emoji)).has_value());
  EXPECT_EQ(cp936::FromUtf16Lossy(U16("a" + emoji)).text, "a?");
  // A lead byte alone, one after good text, and one followed by a space, which is too low to be a
  // trail byte.
  for (const std::string& bad : {std::string("\xD6"), std::string("ab\xD6"), std::string("\xD6\x20")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(cp936::ToDisk(bad).has_value());
    EXPECT_FALSE(cp936::ToUtf16(bad).has_value());
    EXPECT_FALSE(cp936::ToUtf16Lossy(bad).exact);
  }
}

// A walk converts its names one after another into the same room: each
// comes out whole and alone, whatever came before it.
TEST(Cp936, NamesConvertedIntoTheSameRoomComeOutAlone) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string room;
  // The longest name comes first, so leftovers of it would show in the shorter ones after it.
  // Names with a bad character stand between good ones, so a false result must not carry over
  // either.
  for (const std::string& disk :
       {kUtf8 + kUtf8 + kUtf8, std::string("a.txt"), "x" + emoji, kUtf8, std::string(""), "\xFF" + kUtf8}) {
    SCOPED_TRACE(disk);
    const cp936::Lossy alone = cp936::FromDisk(disk);
    EXPECT_EQ(cp936::FromDiskInto(disk, room), alone.exact);
    EXPECT_EQ(room, alone.text);
  }
  EXPECT_EQ(room, "?" + kGbk);
}

// Names are converted by a table; every character of the Basic Multilingual
// Plane must come out as the strict conversions say.
TEST(Cp936, EveryCharacterConvertsAsTheStrictConversionsSay) {
  int exact = 0;
  for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
    // Surrogates are no characters of their own and have no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string utf8;
    if (cp < 0x800) {
      utf8 = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    } else {
      utf8 = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    }
    // The letters on both sides show a conversion that swallows or damages its neighbours.
    const cp936::Lossy l = cp936::FromDisk("a" + utf8 + "b");
    ASSERT_TRUE(cp936::IsUtf8("a" + utf8 + "b")) << std::hex << unsigned(cp);
    const auto strict = cp936::FromUtf16(std::u16string(1, char16_t(cp)));
    // Exact means there and back: a character whose code page bytes return as a different
    // character counts as lost, like one with no bytes at all.
    if (strict && cp936::ToUtf16(*strict) == std::u16string(1, char16_t(cp))) {
      ASSERT_TRUE(l.exact) << std::hex << unsigned(cp);
      ASSERT_EQ(l.text, "a" + *strict + "b") << std::hex << unsigned(cp);
      ASSERT_EQ(cp936::ToDisk(l.text), "a" + utf8 + "b") << std::hex << unsigned(cp);
      ++exact;
    } else {
      ASSERT_FALSE(l.exact) << std::hex << unsigned(cp);
      ASSERT_EQ(l.text, "a?b") << std::hex << unsigned(cp);
    }
  }
  // Both branches follow the strict conversions, so the loop would also pass if these refused
  // everything; the count rules that out.
  EXPECT_GT(exact, 20000) << "the common Chinese characters at least";
  // Overlong forms and encoded surrogates are no text.
  for (const std::string& bad :
       {std::string("\xC0\xAF"), std::string("\xE0\x80\xAF"), std::string("\xED\xA0\x80")}) {
    // The first two spell "/" (0x2F) in two and three bytes instead of one; the third would decode
    // to the surrogate 0xD800.
    EXPECT_FALSE(cp936::FromDisk(bad).exact);
    EXPECT_FALSE(cp936::IsUtf8("a" + bad));
  }
  EXPECT_TRUE(cp936::IsUtf8("\xF0\x9F\x93\xB7")) << "outside the Basic Multilingual Plane";
  // These bytes would decode to 0x110000, the first value past the end.
  EXPECT_FALSE(cp936::IsUtf8("\xF4\x90\x80\x80")) << "beyond U+10FFFF";
  EXPECT_FALSE(cp936::IsUtf8("\xE4\xB8")) << "cut off";
}

TEST(Cp936, CharactersAndTrailBytes) {
  EXPECT_EQ(cp936::CharCount(""), 0u);
  EXPECT_EQ(cp936::CharCount("ab"), 2u);
  EXPECT_EQ(cp936::CharCount(kGbk), 2u);
  EXPECT_EQ(cp936::CharCount("a" + kGbk + "\xD6"), 4u) << "a lead byte at the end counts on its own";
  // A double-byte character whose second byte is "A" (0x41).
  const std::string withA = "\x81\x41";
  EXPECT_TRUE(cp936::IsTrailPosition("x" + withA, 2));
  EXPECT_FALSE(cp936::IsTrailPosition("x" + withA, 1));
  // The same byte 0x41 as above, but after a plain letter: what precedes a byte decides, not its
  // value.
  EXPECT_FALSE(cp936::IsTrailPosition("AA", 1));
}

// The input is in code page 936, the two expected texts in UTF-8.
struct FolderCase {
  std::string in;
  std::string folder;
  std::string display;
};

// Goes through code page 936, so the text must have an exact form there; both results are
// dereferenced unchecked.
std::string Utf8Of(const std::u16string& s) {
  return *cp936::ToDisk(*cp936::FromUtf16(s));
}

// The display name is the whole folder text up to 23 characters, counted with the closing slash,
// and from 24 on only the last name. Characters count, not bytes: "/a/", 18 double-byte characters
// and the slash make 22 and stay whole despite their 40 bytes. A backslash is an ordinary
// character here.
TEST(NormaliseFolder, TrailingSlashAndDisplayName) {
  std::string eighteen, twenty;
  for (int i = 0; i < 18; ++i) eighteen += kGbk.substr(0, 2);
  for (int i = 0; i < 20; ++i) twenty += kGbk.substr(2, 2);
  const std::string zhong = kUtf8.substr(0, 3), wen = kUtf8.substr(3, 3);
  std::string eighteenUtf8, twentyUtf8;
  for (int i = 0; i < 18; ++i) eighteenUtf8 += zhong;
  for (int i = 0; i < 20; ++i) twentyUtf8 += wen;
  const FolderCase cases[] = {
      {"/", "/", "/"},
      {"/srv/Tools", "/srv/Tools/", "/srv/Tools/"},
      {"/srv/Tools/", "/srv/Tools/", "/srv/Tools/"},
      {"/work/Data/Archive0123", "/work/Data/Archive0123/", "/work/Data/Archive0123/"},  // 23 characters
      {"/work/Data/Archive01234", "/work/Data/Archive01234/", "Archive01234"},           // 24
      {"/home/user/Search Tools/x", "/home/user/Search Tools/x/", "x"},
      {"/Program Files/Search Tools", "/Program Files/Search Tools/", "Search Tools"},
      {"/a/" + eighteen, "/a/" + eighteenUtf8 + "/", "/a/" + eighteenUtf8 + "/"},  // 22 characters, 40 bytes
      {"/b/" + twenty, "/b/" + twentyUtf8 + "/", twentyUtf8},                      // 24 characters
      {"/abcdefghijklmnopqrstuvw//", "/abcdefghijklmnopqrstuvw//", ""},            // ends in two slashes
      {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz/", "abcdefghijklmnopqrstuvwxyz"},
      {"/tmp/back\\slash\\", "/tmp/back\\slash\\/", "/tmp/back\\slash\\/"},
      {"/tmp/long-enough-folder/back\\slash", "/tmp/long-enough-folder/back\\slash/", "back\\slash"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.in);
    const folders::NormalisedFolder n = folders::NormaliseFolder(c.in);
    EXPECT_EQ(Utf8Of(n.folder), c.folder);
    EXPECT_EQ(Utf8Of(n.displayName), c.display);
  }
}

TEST(NormaliseFolder, DoubleByteCharacterEndingInBackslashByteGetsSlash) {
  // 0x815C: a double-byte character whose second byte has the code of "\".
  const folders::NormalisedFolder n = folders::NormaliseFolder("/tmp/\x81\x5C");
  // Five characters of "/tmp/", one for the byte pair, and the added slash.
  ASSERT_EQ(n.folder.size(), 7u);
  EXPECT_EQ(n.folder.back(), u'/');
}

TEST(FieldConversions, Integers) {
  // The smallest int is written as a difference because 2147483648 by itself does not fit an int.
  const std::pair<const char*, int> good[] = {{"0", 0},
                                              {"007", 7},
                                              {"-12", -12},
                                              {"+5", 5},
                                              {"  42", 42},
                                              {"2147483647", 2147483647},
                                              {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, value] : good) EXPECT_EQ(convert::StrToInt(text), value) << text;
  // Blanks are accepted before a number but not after it, and 2147483648 is one past the largest
  // int.
  for (const char* bad : {"", " ", "-", "1.5", "12a", "2147483648", "0x10", "1 "}) {
    SCOPED_TRACE(bad);
    try {
      convert::StrToInt(bad);
      ADD_FAILURE() << "no error";
    } catch (const convert::ConversionError& e) {
      // The message quotes the text as given, blanks included.
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

TEST(FieldConversions, Dates) {
  EXPECT_EQ(convert::StrToDate("2024/02/29"), (convert::Date{2024, 2, 29}));
  EXPECT_EQ(convert::StrToDate("2026/12/31"), (convert::Date{2026, 12, 31}));
  // Blanks after the digits of a month or day are accepted, unlike in StrToInt.
  EXPECT_EQ(convert::StrToDate("2026/1 /5 "), (convert::Date{2026, 1, 5}));
  // Fields left blank, a 29 February outside a leap year, month 13, month 0, a missing day, no
  // text, and letters.
  for (const char* bad :
       {"    /  /  ", "2023/02/29", "2026/13/01", "2026/00/10", "2026/01", "", "abcd/ef/gh"}) {
    SCOPED_TRACE(bad);
    try {
      convert::StrToDate(bad);
      ADD_FAILURE() << "no error";
    } catch (const convert::ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid date");
    }
  }
}

}  // namespace
