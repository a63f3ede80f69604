// A folder read whole ahead of the walk, through the folder reader: its
// getdents64 records exactly as the kernel gave them, with what the walk
// would learn of each entry besides (the type of an entry the file system
// did not type, and its size and time when the filter will ask for them).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/FolderReader.h"
#include "search/Criteria.h"

namespace search {

// What a reader learnt of one getdents64 record beyond the record itself.
struct ListedEntry {
  enum : std::uint8_t { kTyped = 1, kFolder = 2, kFetched = 4 };
  std::uint8_t flags = 0;  // kTyped: a DT_UNKNOWN entry whose type was asked (kFolder tells it)
  fsys::SizeAndTime st;    // with kFetched, as the walk would fetch them
};

// A folder read whole: the records of every getdents64 call one after the
// other, and either no ListedEntry (nothing to add to any record) or one per
// record, in the same order.
struct FolderListing {
  std::vector<char> records;
  std::vector<ListedEntry> entries;
};

// An entry whose size and time are asked for after its folder has been read
// whole (where they are fetched together): its record's index, where its
// name lies in the listing's records, whether it is a folder.
struct LaterFetch {
  std::size_t record = 0, nameOffset = 0;
  bool folder = false;
};

// Asks for the size and time of a LaterFetch of listing, read through fd;
// kept in its ListedEntry when the file system tells them.
void FetchLater(fsys::SystemCalls& sys, int fd, const LaterFetch& l, FolderListing& listing);

// Reads the folder behind fd whole into listing (emptied first), with the
// size and time of the entries that criteria c will ask for (or, with
// later, those entries noted there instead, to be fetched afterwards with
// FetchLater; every record has its ListedEntry then), and the names
// of its sub-folders into subNames (each followed by a NUL). Counts its real
// entries into `entries`. False when the first read fails, when it holds
// more than maxEntries entries or when stop is set: the walk reads it
// itself then. A read that fails after the first ends the folder, as it
// ends it for the walk.
bool ListFolder(fsys::SystemCalls& sys, int fd, const Criteria& c, fsys::RecordReader& reader,
                std::size_t maxEntries, const std::atomic<bool>& stop, FolderListing& listing,
                std::string& subNames, std::size_t& entries, std::vector<LaterFetch>* later = nullptr);

}  // namespace search
