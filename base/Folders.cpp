#include "base/Folders.h"

#include "base/Cp936.h"

namespace folders {

NormalisedFolder NormaliseFolder16(std::u16string_view folder) {
  NormalisedFolder out;
  out.folder.assign(folder);
  if (out.folder.empty() || out.folder.back() != u'/') out.folder += u'/';
  const std::size_t length = out.folder.size();
  if (length < 24) {
    out.displayName = out.folder;
    return out;
  }
  // Back from the character before the trailing "/" to the previous "/".
  const std::size_t before = out.folder.rfind(u'/', length - 2);
  const std::size_t from = before == std::u16string::npos ? 0 : before + 1;
  out.displayName = out.folder.substr(from, length - 1 - from);
  return out;
}

NormalisedFolder NormaliseFolder(std::string_view folder) {
  // A character counts once whether it takes one byte or two; text that is
  // not valid code page 936 keeps its length through the replacement mark.
  return NormaliseFolder16(cp936::ToUtf16Lossy(WithTrailingSlash(folder)).text);
}

std::string WithTrailingSlash(std::string_view folder) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  return out;
}

}  // namespace folders
