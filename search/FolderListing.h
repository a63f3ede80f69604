// A folder read whole through the folder reader: its getdents64 records
// exactly as the kernel gave them, its real entries in name order
// (base/NameOrder.h), and what the walk would learn of each entry besides
// (the type of an entry the file system did not type, and its size and time
// when the filter will ask for them).
//
// Listings are made here alone, on the thread that reads the folder: a
// reader of the read-ahead puts a folder's entries in name order on its own
// thread, the walk only those of the folders it reads itself. The walk
// examines a folder's entries in the order of its listing either way, so the
// rows come in the same order on every file system, whatever order the
// kernel gives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/FolderReader.h"
#include "base/NameOrder.h"
#include "search/Criteria.h"
#include "search/ListingMarks.h"

namespace search {

// What a reader learnt of one entry beyond its record.
struct ListedEntry {
  enum : std::uint8_t { kTyped = 1, kFolder = 2, kFetched = 4 };
  std::uint8_t flags = 0;  // kTyped: a DT_UNKNOWN entry whose type was asked (kFolder tells it)
  fsys::SizeAndTime st;    // with kFetched, as the walk would fetch them
};

// A folder read whole: the records of every getdents64 call one after the
// other; where the record of each real entry ("." and ".." left out) starts,
// in name order; and either no ListedEntry (nothing to add to any entry) or
// one per real entry, in the same order.
struct FolderListing {
  std::vector<char> records;
  std::vector<std::size_t> order;
  std::vector<ListedEntry> entries;
  // False while the entries are still in the kernel's order: the walk then
  // puts in name order only the entries it lists and the sub-folders it
  // enters, when nothing calls for more (FolderWalk).
  bool sorted = true;
  // The error of a read after the first that failed (the listing holds what
  // came before it), 0 when the folder was read to its end.
  int failure = 0;
  // A reader's examination of the entries (search/ListingMarks.h); unmarked
  // once the entries are put in another order.
  ListingMarks marks;

  std::size_t size() const { return order.size(); }
  const struct dirent64* Record(std::size_t i) const {
    return reinterpret_cast<const struct dirent64*>(records.data() + order[i]);
  }
  // What the reader adds to entry i, if anything.
  const ListedEntry* Listed(std::size_t i) const { return entries.empty() ? nullptr : &entries[i]; }
  void Clear();
};

// An entry whose size and time are asked for after its folder has been read
// whole (where they are fetched together): its index in the listing (in name
// order), where its name lies in the listing's records, whether it is a
// folder.
struct LaterFetch {
  std::size_t record = 0, nameOffset = 0;
  bool folder = false;
};

// Asks for the size and time of a LaterFetch of listing, read through fd;
// kept in its ListedEntry when the file system tells them.
void FetchLater(fsys::SystemCalls& sys, int fd, const LaterFetch& l, FolderListing& listing);

// What a thread that reads folders keeps from one folder to the next: the
// buffer it reads into and the memory of the sorting.
class ListingScratch {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  fsys::RecordReader reader{kBufferSize};
  std::vector<std::uint32_t> folders;  // scratch of ListFolder

  // Puts the real entries of listing in name order; the entries of later
  // (if any) are told their new places.
  void Sort(FolderListing& listing, std::vector<LaterFetch>* later = nullptr);
  // Sort in two steps: Rank finds the name order of the listing's entries
  // (reading their names alone, so that others may fill in the entries'
  // ListedEntry meanwhile), Reorder then puts them in it.
  void Rank(const FolderListing& listing);
  void Reorder(FolderListing& listing, std::vector<LaterFetch>* later = nullptr);
  // Puts the entries of listing at the places in `some` (of a listing in the
  // kernel's order) in name order, leaving the listing as it is.
  void SortSome(const FolderListing& listing, std::vector<std::uint32_t>& some);

 private:
  nameorder::NameSorter sorter_;
  std::vector<std::uint32_t> positions_;
  std::vector<std::size_t> offsets_;
  std::vector<ListedEntry> entries_;
};

// Reads the folder behind fd whole into listing (emptied first) and puts its
// entries in name order. With criteria (not null) it learns what the walk
// would of each entry under them (or, with later, notes the entries whose
// size and time are to be fetched afterwards with FetchLater; every entry
// has its ListedEntry then). Before every read after the first it gives up
// when stop is set or, with a run flag, when that is clear. With
// inNameOrder false the entries are left in the kernel's order (not sorted);
// so are they when later holds fetchFirstFrom entries or more, for the
// caller to sort once they are fetched (Rank meanwhile, then Reorder).
enum class ListResult {
  kFailed,  // the first read failed: the folder cannot be read
  kRead,    // every entry read, or all up to a read that failed after the first (which ends the folder
            // there for the walk too)
  kGaveUp,  // given up before a read after the first (not sorted then), or more than maxEntries entries
};
ListResult ReadListing(fsys::SystemCalls& sys, int fd, const Criteria* criteria, ListingScratch& scratch,
                       std::size_t maxEntries, const std::atomic<bool>& stop,
                       const std::atomic<bool>* running, FolderListing& listing,
                       std::vector<LaterFetch>* later = nullptr, bool inNameOrder = true,
                       std::size_t fetchFirstFrom = SIZE_MAX);

// The read-ahead's reading of a folder: ReadListing with the criteria c (and
// later and fetchFirstFrom), and the names of its sub-folders into subNames
// (each followed by a NUL), in name order, the order the walk enters them
// in. Counts its real entries into `entries`. Under a keyword (which lists
// few entries), and without later, the listing is left in the kernel's order
// for the walk to sort what it lists. False when the first read fails, when
// it holds more than maxEntries entries or when stop is set: the walk reads
// it itself then.
bool ListFolder(fsys::SystemCalls& sys, int fd, const Criteria& c, ListingScratch& scratch,
                std::size_t maxEntries, const std::atomic<bool>& stop, FolderListing& listing,
                std::string& subNames, std::size_t& entries, std::vector<LaterFetch>* later = nullptr,
                std::size_t fetchFirstFrom = SIZE_MAX);

}  // namespace search
