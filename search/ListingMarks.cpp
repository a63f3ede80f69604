/*
 * Tests the entries of a listing under one version of the criteria and leaves in the listing's
 * marks, in the order to hand them on, those that are folders or pass the filter. Mark wraps each
 * record in a short-lived MarkedEntry for the filter to question, which converts a name or fetches
 * a size and time only when asked. The filter, the text buffer and the work lists stay with the
 * examiner from folder to folder, so one examiner serves one call of Mark at a time.
 */
#include "search/ListingMarks.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "base/ConversionError.h"
#include "base/Cp936.h"
#include "base/FolderReader.h"
#include "search/FolderListing.h"

namespace search {
namespace {

// An entry of a listing as the walk sees it: typed and, where the reader
// learnt them, with its size and time; what is not known yet is asked of
// the file system on first use, as the walk would.
class MarkedEntry {
 public:
  // text: where its name is converted, kept from one entry to the next.
  MarkedEntry(fsys::SystemCalls& sys, int fd, const struct dirent64* d, const ListedEntry* listed,
              std::string& text)
      : sys_(sys), fd_(fd), name_(d->d_name), text_(text) {
    bool folder = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN && listed) {
      folder = (listed->flags & ListedEntry::kFolder) != 0;
    } else if (d->d_type == DT_UNKNOWN) {
      const fsys::TypeProbe p = fsys::ProbeType(sys, fd, name_);
      folder = p.folder;
      if (p.fetched) {
        fetched_ = known_ = true;
        st_ = p.st;
      }
    }
    if (listed && (listed->flags & ListedEntry::kFetched)) {
      fetched_ = known_ = true;
      st_ = listed->st;
    }
    attributes_ = fsys::AttributesOf(name_, folder);
    length_ = std::strlen(name_);
    ascii_ = cp936::IsAscii(std::string_view(name_, length_));
  }

  std::uint32_t attributes() const { return attributes_; }
  bool folder() const { return (attributes_ & fsys::kAttrFolder) != 0; }
  bool ascii() const { return ascii_; }
  std::size_t length() const { return length_; }
  // An ASCII name is a view of the record itself; any other is a view of the shared buffer, which
  // the next converted entry overwrites.
  std::string_view name() const {
    if (ascii_) return std::string_view(name_, length_);
    if (!converted_) {
      exact_ = cp936::FromDiskInto(std::string_view(name_, length_), text_);
      converted_ = true;
    }
    return text_;
  }
  bool exact() const {
    // The conversion sets exact_, so it has to come first; an ASCII name skips it and stays exact.
    name();
    return exact_;
  }
  std::optional<std::int64_t> size() const {
    if (folder()) return 0;
    Fetch();
    if (!known_) return std::nullopt;
    return st_.size;
  }
  std::optional<fsys::FileTime> lastWriteTime() const {
    Fetch();
    if (!known_) return std::nullopt;
    return st_.mtime;
  }

 private:
  void Fetch() const {
    if (fetched_) return;
    // Set before the call, so a failed fetch is not tried again: size and time then both stay
    // unknown.
    fetched_ = true;
    known_ = fsys::FetchSizeAndTime(sys_, fd_, name_, folder(), st_);
  }

  fsys::SystemCalls& sys_;
  int fd_;
  const char* name_;
  std::size_t length_ = 0;
  std::uint32_t attributes_ = 0;
  bool ascii_ = true;
  mutable bool converted_ = false, exact_ = true;
  std::string& text_;
  mutable bool fetched_ = false, known_ = false;
  mutable fsys::SizeAndTime st_;
};

}  // namespace

void ListingExaminer::Mark(fsys::SystemCalls& sys, int fd, const Criteria& c, std::uint64_t version,
                           bool waits, FolderListing& listing, ListingScratch& sort) {
  ListingMarks& marks = listing.marks;
  marks.Clear();
  if (!CanMark(c, waits)) return;
  if (filterVersion_ != version) {
    filter_.Reset(c);
    filterVersion_ = version;
  }
  found_.clear();
  picked_.clear();
  const std::size_t n = listing.size();
  try {
    for (std::size_t i = 0; i < n; ++i) {
      const MarkedEntry e(sys, fd, listing.Record(i), listing.Listed(i), text_);
      ListingMarks::Marked m;
      if (e.folder()) m.flags |= ListingMarks::kFolder;
      if (filter_.Passes(e)) {
        m.flags |= ListingMarks::kPasses;
        m.ascii = e.ascii();
        if (!m.ascii) {
          const std::string_view text = e.name();
          m.textOffset = static_cast<std::uint32_t>(marks.texts.size());
          m.textLength = static_cast<std::uint16_t>(text.size());
          m.exact = e.exact();
          // Copied, because text views the buffer that the next entry reuses.
          marks.texts.append(text);
        }
      }
      // A file that fails is dropped here; a folder that fails is kept, without kPasses.
      if (m.flags == 0) continue;
      m.entry = static_cast<std::uint32_t>(i);
      m.nameLength = static_cast<std::uint16_t>(e.length());
      found_.push_back(m);
    }
  } catch (const convert::ConversionError&) {
    // The walk raises it at that entry itself.
    marks.Clear();
    // Makes the next call with a version other than 0 reset the filter.
    filterVersion_ = 0;  // the filter may hold a half-done conversion
    return;
  }
  if (listing.sorted || found_.size() < 2) {
    marks.handOn.assign(found_.begin(), found_.end());
  } else {
    // Only the kept entries are sorted, not the whole listing.
    for (const ListingMarks::Marked& m : found_) picked_.push_back(m.entry);
    sort.SortSome(listing, picked_);
    marks.handOn.reserve(found_.size());
    for (std::uint32_t i : picked_) {
      // found_ was filled by rising entry number, so a binary search finds each one: with entries
      // 2, 5 and 9 found and picked_ now 9, 2, 5, the marks go out as 9, 2, 5.
      const auto at =
          std::lower_bound(found_.begin(), found_.end(), i,
                           [](const ListingMarks::Marked& m, std::uint32_t e) { return m.entry < e; });
      marks.handOn.push_back(*at);
    }
  }
  // The handle's identity is asked once, and only if some entry passed; a folder with nothing but
  // failing sub-folders goes without it.
  for (const ListingMarks::Marked& m : marks.handOn) {
    if (m.flags & ListingMarks::kPasses) {
      marks.id = fsys::IdentityOf(fd);
      marks.identified = true;
      break;
    }
  }
  // Written last, so a folder given up above never gets this version.
  marks.version = version;
}

}  // namespace search
