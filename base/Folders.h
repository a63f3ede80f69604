// Folder texts. A folder text ends in "/", so that a name can be appended
// to it directly.
#pragma once

#include <string>
#include <string_view>

namespace folders {

struct NormalisedFolder {
  std::u16string folder;       // ends in "/"
  std::u16string displayName;  // short form for the narrow folder field
};

// Appends "/" to a folder text (code page 936, not empty) whose last
// character is not one, and works out its display name: the whole text while
// it has under 24 characters, else its last component without the trailing
// "/". No state: any thread may call it.
NormalisedFolder NormaliseFolder(std::string_view folder);

// The same rule over UTF-16 text (the folder as a widget holds it).
NormalisedFolder NormaliseFolder16(std::u16string_view folder);

// Appends "/" unless the text ends in one (byte strings of either encoding:
// "/" is never the second byte of a two-byte character).
std::string WithTrailingSlash(std::string_view folder);

}  // namespace folders
