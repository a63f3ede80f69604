// Folder texts: NormaliseFolder over arbitrary code page 936 bytes,
// NormaliseFolder16 over arbitrary UTF-16 units, WithTrailingSlash over
// arbitrary bytes.
//
// Invariants:
// - the folder ends in "/" and is the text with "/" appended unless it ended
//   in one (the code page 936 form through its best UTF-16 text);
// - the display name is the whole folder while it has under 24 characters,
//   else its last component: the folder ends in the display name followed
//   by "/", the display name holds no "/", and what stands before it in the
//   folder is a "/" (or nothing);
// - WithTrailingSlash appends "/" only when the text does not end in one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Cp936.h"
#include "base/Folders.h"
#include "fuzz/FuzzCheck.h"

namespace {

using fuzzcheck::Escaped;

void CheckNormalised(const folders::NormalisedFolder& n, std::u16string_view input16,
                     const std::string& what) {
  const std::u16string& f = n.folder;
  const std::u16string& d = n.displayName;
  const std::string got = what + " -> \"" + Escaped(f) + "\", \"" + Escaped(d) + "\"";
  FUZZ_CHECK(!f.empty() && f.back() == u'/', got);
  if (!input16.empty() && input16.back() == u'/')
    FUZZ_CHECK(f == input16, got);
  else
    FUZZ_CHECK(f.size() == input16.size() + 1 && f.compare(0, input16.size(), input16) == 0, got);
  if (f.size() < 24) {
    FUZZ_CHECK(d == f, got);
    return;
  }
  FUZZ_CHECK(d.find(u'/') == std::u16string::npos, got);
  FUZZ_CHECK(d.size() + 1 <= f.size(), got);
  const std::size_t at = f.size() - 1 - d.size();
  FUZZ_CHECK(f.compare(at, d.size(), d) == 0, got);
  FUZZ_CHECK(at == 0 || f[at - 1] == u'/', got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string slashed = folders::WithTrailingSlash(bytes);
  const std::string what = "\"" + Escaped(bytes) + "\"";
  FUZZ_CHECK(!slashed.empty() && slashed.back() == '/', what);
  if (!bytes.empty() && bytes.back() == '/')
    FUZZ_CHECK(slashed == bytes, what);
  else
    FUZZ_CHECK(slashed.size() == size + 1 && slashed.compare(0, size, bytes) == 0, what);

  // Code page 936: the folder is the best UTF-16 text of the slashed bytes
  // with "/" appended where that text does not end in one (a "/" after a
  // lone lead byte is taken into the replacement mark).
  if (!bytes.empty()) {
    const std::u16string best = cp936::ToUtf16Lossy(slashed).text;
    CheckNormalised(folders::NormaliseFolder(bytes), best, "NormaliseFolder(" + what + ")");
  }

  // UTF-16 units, in a buffer of exactly that many.
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  CheckNormalised(folders::NormaliseFolder16(units), units, "NormaliseFolder16(\"" + Escaped(units) + "\")");
  return 0;
}
