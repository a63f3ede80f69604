// A folder's listing: the folder read whole, its entries in name order
// (app/NameOrder.h). The walk examines a folder's entries in the order of
// its listing, whether it read the folder itself or a reader of the
// read-ahead did, so the rows come in the same order either way, on every
// file system, whatever order the kernel gives.
//
// Listings are made in one place, ListingReader::Read, on the thread that
// reads the folder: a reader of the read-ahead sorts a folder's names on its
// own thread, the walk only for the folders it reads itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/FolderReader.h"
#include "base/NameOrder.h"

namespace search {

// What a reader learnt of one entry beyond its record.
struct ListedEntry {
  enum : std::uint8_t { kTyped = 1, kFolder = 2, kFetched = 4 };
  std::uint8_t flags = 0;  // kTyped: a DT_UNKNOWN entry whose type was asked (kFolder tells it)
  fsys::SizeAndTime st;    // with kFetched, as the walk would fetch them
};

// A folder read whole: the records of every getdents64 call one after the
// other, as the kernel gave them; where the record of each real entry ("."
// and ".." left out) starts, in name order; and either no ListedEntry
// (nothing to add to any entry) or one per real entry, in the same order.
struct FolderListing {
  std::vector<char> records;
  std::vector<std::size_t> order;
  std::vector<ListedEntry> entries;

  std::size_t size() const { return order.size(); }
  const struct dirent64* Record(std::size_t i) const {
    return reinterpret_cast<const struct dirent64*>(records.data() + order[i]);
  }
  // What the reader adds to entry i, if anything.
  const ListedEntry* Listed(std::size_t i) const { return entries.empty() ? nullptr : &entries[i]; }
  // Whether entry i is a folder, by its record or by the type asked.
  bool IsFolder(std::size_t i) const;
  void Clear();
  // Bytes it holds.
  std::size_t bytesHeld() const;
};

// Reads folders into listings; one per reading thread, keeping its buffers
// from folder to folder.
class ListingReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;

  enum class Result {
    kFailed,  // the first read failed: the folder cannot be read
    kRead,    // every record read (or all up to a read that failed after the first)
    kGaveUp,  // goOn said no before a read after the first
  };

  // Reads the folder fd into listing (emptied first), a buffer at a time,
  // and puts its real entries in name order. onEntry(d, i) is called for
  // every real entry as it is read, i counting them from 0 in the order the
  // kernel gives them (it may write listing.entries[i], sizing them as
  // needed); goOn() is asked before every read after the first. The
  // listing is sorted only when the result is kRead.
  template <class OnEntry, class GoOn>
  Result Read(fsys::SystemCalls& sys, int fd, FolderListing& listing, OnEntry&& onEntry, GoOn&& goOn);

 private:
  void Sort(FolderListing& listing);

  fsys::RecordReader reader_{kBufferSize};
  nameorder::NameSorter sorter_;
  std::vector<std::uint32_t> positions_;
  std::vector<std::size_t> offsets_;
  std::vector<ListedEntry> entries_;
};

template <class OnEntry, class GoOn>
ListingReader::Result ListingReader::Read(fsys::SystemCalls& sys, int fd, FolderListing& listing,
                                          OnEntry&& onEntry, GoOn&& goOn) {
  listing.Clear();
  for (bool first = true;; first = false) {
    if (!first && !goOn()) return Result::kGaveUp;
    const ssize_t got = reader_.Fill(sys, fd);
    if (got < 0 && first) return Result::kFailed;
    if (got <= 0) break;  // the end, or a read that failed after the first ends the folder there
    const std::size_t base = listing.records.size();
    listing.records.insert(listing.records.end(), reader_.data(), reader_.data() + got);
    fsys::RecordCursor cursor = reader_.records();
    for (const struct dirent64* d; (d = cursor.Next());) {
      if (fsys::IsDots(d->d_name)) continue;
      const std::size_t at =
          base + static_cast<std::size_t>(reinterpret_cast<const char*>(d) - reader_.data());
      onEntry(d, listing.order.size());
      listing.order.push_back(at);
    }
  }
  Sort(listing);
  return Result::kRead;
}

}  // namespace search
