/*
 * Sorts a listing by permuting its record offsets, leaving the records in place, and applies the
 * same permutation to entries so that index i names one entry in both.
 */
#include "search/Listing.h"

#include <cstring>
#include <utility>

namespace search {
namespace {

// Scratch kept between folders for at most this many entries; a larger
// folder's is given back after it.
constexpr std::size_t kKeptNames = 64 * 1024;

template <class T>
void GiveBack(std::vector<T>& v) {
  // clear() would keep the capacity; swapping with an empty temporary frees it.
  std::vector<T>().swap(v);
}

}  // namespace

bool FolderListing::IsFolder(std::size_t i) const {
  const unsigned char type = Record(i)->d_type;
  if (type == DT_DIR) return true;
  const ListedEntry* listed = Listed(i);
  // The asked type counts only for DT_UNKNOWN; an unknown entry never asked is no folder.
  return type == DT_UNKNOWN && listed && (listed->flags & ListedEntry::kFolder);
}

void FolderListing::Clear() {
  records.clear();
  order.clear();
  entries.clear();
}

std::size_t FolderListing::bytesHeld() const {
  // Capacities, not sizes, since Clear keeps the memory.
  return records.capacity() + order.capacity() * sizeof(std::size_t) +
         entries.capacity() * sizeof(ListedEntry);
}

void ListingReader::Sort(FolderListing& listing) {
  const std::size_t n = listing.size();
  // onEntry may have left entries shorter than n; the lookup by position below needs all n.
  if (!listing.entries.empty()) listing.entries.resize(n);
  if (n < 2) return;
  sorter_.Reserve(n, listing.records.size() / 2);  // names take about half of their records
  for (std::size_t i = 0; i < n; ++i) {
    const char* name = listing.Record(i)->d_name;
    sorter_.Add(std::string_view(name, std::strlen(name)));
  }
  sorter_.Sort(positions_);
  offsets_.resize(n);
  // Names read as b, a give positions 1, 0, so offsets {0, 24} become {24, 0}.
  for (std::size_t i = 0; i < n; ++i) offsets_[i] = listing.order[positions_[i]];
  listing.order.swap(offsets_);
  if (!listing.entries.empty()) {
    entries_.resize(n);
    for (std::size_t i = 0; i < n; ++i) entries_[i] = listing.entries[positions_[i]];
    listing.entries.swap(entries_);
  }
  if (n > kKeptNames) {
    sorter_.Release();
    GiveBack(positions_);
    GiveBack(offsets_);
    GiveBack(entries_);
  }
}

}  // namespace search
