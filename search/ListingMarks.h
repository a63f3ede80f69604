// A reader's examination of a folder it has read: every entry of the
// listing tested by the entry filter under the criteria the reader read the
// folder with, exactly as the walk would test it, so that the walk, when its
// own criteria are still those (the same version of the criteria store),
// only hands on what passes and enters the sub-folders instead of testing
// every entry on its own thread.
//
// The marks hold, in name order, the entries the walk hands on or enters
// (those that pass, and the sub-folders), with the code page 936 names of
// those that pass and, when any entry passes, the identity of the handle the
// folder was read through (so that the walk need not ask for it). Where the
// tests read sizes or times, folders are marked only where reading waits
// (the identity, asked of a share by the readers together, then spares the
// walk a round trip per folder): on a local disk the readers are busy
// asking for them already. A folder is not marked when the outcome could
// differ at the walk's moment: under a date class that compares with now,
// or when a test raises a ConversionError (the walk then meets it at its
// own entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileSystem.h"
#include "search/Criteria.h"
#include "search/EntryFilter.h"

namespace search {

struct FolderListing;
class ListingScratch;

struct ListingMarks {
  enum : std::uint8_t { kFolder = 1, kPasses = 2 };
  struct Marked {
    std::uint32_t entry = 0;  // index in the listing's order
    std::uint32_t textOffset = 0;
    std::uint16_t textLength = 0;
    std::uint16_t nameLength = 0;  // of the on-disk name
    std::uint8_t flags = 0;
    bool ascii = true;  // the name is its own text
    bool exact = true;
  };

  // The version of the criteria the entries were tested under; 0: not marked.
  std::uint64_t version = 0;
  std::vector<Marked> handOn;  // in name order
  std::string texts;
  std::optional<fsys::FolderId> id;  // with identified: the handle's identity
  bool identified = false;

  std::string_view Text(const Marked& m) const {
    return std::string_view(texts).substr(m.textOffset, m.textLength);
  }
  void Clear() {
    version = 0;
    handOn.clear();
    texts.clear();
    id.reset();
    identified = false;
  }
};

// A reader's side: keeps its filter and scratch between folders.
class ListingExaminer {
 public:
  // Whether folders read under c are marked (see above); waits: reading
  // waits.
  static bool CanMark(const Criteria& c, bool waits) {
    if (c.dateMode >= 2 && c.dateMode <= 4) return false;  // compares with now
    return waits || !EntryFilter::NeedsSizeOrTime(c);
  }
  // When CanMark(c, waits): tests every entry of listing (read through fd;
  // in name order or not) under c, the criteria store's version `version`,
  // into listing.marks; leaves them unmarked when a test raises a
  // ConversionError.
  void Mark(fsys::SystemCalls& sys, int fd, const Criteria& c, std::uint64_t version, bool waits,
            FolderListing& listing, ListingScratch& sort);

 private:
  EntryFilter filter_;
  std::uint64_t filterVersion_ = 0;
  std::vector<std::uint32_t> picked_;
  std::vector<ListingMarks::Marked> found_;  // in the listing's order
  std::string text_;                         // an entry's name in code page 936, room kept
};

}  // namespace search
