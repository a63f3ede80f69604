#include "search/FolderListing.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "search/EntryFilter.h"

namespace search {
namespace {

// Sorting memory kept between folders for at most this many entries; a
// larger folder's is given back after it.
constexpr std::size_t kKeptNames = 64 * 1024;

template <class T>
void GiveBack(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// The length of the name of record d, found from the record's end rather
// than by a strlen call: the kernel pads every record to a multiple of 8
// bytes right after the name's NUL, so the NUL lies in its last 8 bytes.
std::size_t NameLength(const struct dirent64* d) {
  constexpr std::size_t kName = offsetof(struct dirent64, d_name);
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = kOnes * 0x80;
    const std::size_t tail = d->d_reclen - 8u;
    if (d->d_reclen > kName) {
      std::uint64_t w;
      std::memcpy(&w, reinterpret_cast<const char*>(d) + tail, 8);
      // Bytes before the name (in a short record) are not its end.
      if (tail < kName) w |= (std::uint64_t{1} << (8 * (kName - tail))) - 1;
      const std::uint64_t nul = (w - kOnes) & ~w & kHigh;  // exact for the first zero byte
      if (nul != 0) return tail + static_cast<std::size_t>(std::countr_zero(nul)) / 8 - kName;
    }
  }
  return std::strlen(d->d_name);
}

// Learns what the walk would of the entry of record d (entry i of the
// listing, its name at nameOffset of the records); its ListedEntry is made
// only when there is something to say.
void LearnEntry(fsys::SystemCalls& sys, int fd, const Criteria& c, bool fetch, const struct dirent64* d,
                std::size_t i, std::vector<ListedEntry>& info, std::vector<LaterFetch>* later,
                std::size_t nameOffset) {
  auto entry = [&]() -> ListedEntry& {
    if (info.size() <= i) info.resize(i + 1);
    return info[i];
  };
  const char* name = d->d_name;
  if (d->d_type == DT_UNKNOWN) {
    const fsys::TypeProbe p = fsys::ProbeType(sys, fd, name);
    ListedEntry& e = entry();
    e.flags |= ListedEntry::kTyped;
    if (p.folder) e.flags |= ListedEntry::kFolder;
    if (p.fetched) {
      e.flags |= ListedEntry::kFetched;
      e.st = p.st;
    }
    return;
  }
  const bool folder = d->d_type == DT_DIR;
  if (!fetch || (folder && !EntryFilter::NeedsFetch(c, true)) ||
      !EntryFilter::PassesGates(c, fsys::AttributesOf(name, folder)))
    return;
  if (later) {
    later->push_back({i, nameOffset, folder});
    return;
  }
  fsys::SizeAndTime st;
  if (fsys::FetchSizeAndTime(sys, fd, name, folder, st)) {
    ListedEntry& e = entry();
    e.flags |= ListedEntry::kFetched;
    e.st = st;
  }
}

}  // namespace

void FolderListing::Clear() {
  records.clear();
  order.clear();
  entries.clear();
  sorted = true;
  failure = 0;
  marks.Clear();
}

void FetchLater(fsys::SystemCalls& sys, int fd, const LaterFetch& l, FolderListing& listing) {
  fsys::SizeAndTime st;
  if (fsys::FetchSizeAndTime(sys, fd, listing.records.data() + l.nameOffset, l.folder, st)) {
    ListedEntry& e = listing.entries[l.record];
    e.flags |= ListedEntry::kFetched;
    e.st = st;
  }
}

void ListingScratch::SortSome(const FolderListing& listing, std::vector<std::uint32_t>& some) {
  const std::size_t n = some.size();
  if (n < 2) return;
  sorter_.Reserve(n, 0);
  for (std::uint32_t i : some) {
    const struct dirent64* d = listing.Record(i);
    sorter_.Add(std::string_view(d->d_name, NameLength(d)));
  }
  sorter_.Sort(positions_);
  offsets_.resize(n);
  for (std::size_t k = 0; k < n; ++k) offsets_[k] = some[positions_[k]];
  for (std::size_t k = 0; k < n; ++k) some[k] = static_cast<std::uint32_t>(offsets_[k]);
  if (n > kKeptNames) {
    sorter_.Release();
    GiveBack(positions_);
    GiveBack(offsets_);
  }
}

void ListingScratch::Sort(FolderListing& listing, std::vector<LaterFetch>* later) {
  Rank(listing);
  Reorder(listing, later);
}

void ListingScratch::Rank(const FolderListing& listing) {
  const std::size_t n = listing.size();
  if (n < 2) return;
  sorter_.Reserve(n, listing.records.size() / 2);  // names take about half of their records
  for (std::size_t i = 0; i < n; ++i) {
    const struct dirent64* d = listing.Record(i);
    sorter_.Add(std::string_view(d->d_name, NameLength(d)));
  }
  sorter_.Sort(positions_);
}

void ListingScratch::Reorder(FolderListing& listing, std::vector<LaterFetch>* later) {
  const std::size_t n = listing.size();
  listing.sorted = true;
  listing.marks.Clear();
  if (!listing.entries.empty()) listing.entries.resize(n);
  if (n < 2) return;
  offsets_.resize(n);
  for (std::size_t i = 0; i < n; ++i) offsets_[i] = listing.order[positions_[i]];
  listing.order.swap(offsets_);
  if (!listing.entries.empty()) {
    entries_.resize(n);
    for (std::size_t i = 0; i < n; ++i) entries_[i] = listing.entries[positions_[i]];
    listing.entries.swap(entries_);
  }
  if (later && !later->empty()) {
    // Where each entry has gone (offsets_ is free again for it).
    offsets_.resize(n);
    for (std::size_t i = 0; i < n; ++i) offsets_[positions_[i]] = i;
    for (LaterFetch& l : *later) l.record = offsets_[l.record];
  }
  if (n > kKeptNames) {
    sorter_.Release();
    GiveBack(positions_);
    GiveBack(offsets_);
    GiveBack(entries_);
  }
}

ListResult ReadListing(fsys::SystemCalls& sys, int fd, const Criteria* criteria, ListingScratch& scratch,
                       std::size_t maxEntries, const std::atomic<bool>& stop,
                       const std::atomic<bool>* running, FolderListing& listing,
                       std::vector<LaterFetch>* later, bool inNameOrder, std::size_t fetchFirstFrom) {
  const bool fetch = criteria && EntryFilter::NeedsSizeOrTime(*criteria);
  fsys::RecordReader& reader = scratch.reader;
  listing.Clear();
  if (later) later->clear();
  for (bool first = true;; first = false) {
    if (!first &&
        (stop.load(std::memory_order_relaxed) || (running && !running->load(std::memory_order_relaxed))))
      return ListResult::kGaveUp;
    const ssize_t got = reader.Fill(sys, fd);
    if (got < 0 && first) return ListResult::kFailed;
    if (got < 0) listing.failure = errno;
    if (got <= 0) break;  // the end, or a read that failed after the first: the folder ends there
    const std::size_t base = listing.records.size();
    listing.records.insert(listing.records.end(), reader.data(), reader.data() + got);
    fsys::RecordCursor cursor = reader.records();
    for (const struct dirent64* d; (d = cursor.Next());) {
      if (fsys::IsDots(d->d_name)) continue;
      const std::size_t at =
          base + static_cast<std::size_t>(reinterpret_cast<const char*>(d) - reader.data());
      if (criteria)
        LearnEntry(sys, fd, *criteria, fetch, d, listing.order.size(), listing.entries, later,
                   at + static_cast<std::size_t>(d->d_name - reinterpret_cast<const char*>(d)));
      listing.order.push_back(at);
    }
    if (listing.size() > maxEntries) return ListResult::kGaveUp;
  }
  if (later && !later->empty()) listing.entries.resize(listing.size());
  if (later && later->size() >= fetchFirstFrom) inNameOrder = false;  // sorted once fetched
  if (inNameOrder) {
    scratch.Sort(listing, later);
  } else {
    if (!listing.entries.empty()) listing.entries.resize(listing.size());
    listing.sorted = listing.size() < 2;
  }
  return ListResult::kRead;
}

bool ListFolder(fsys::SystemCalls& sys, int fd, const Criteria& c, ListingScratch& scratch,
                std::size_t maxEntries, const std::atomic<bool>& stop, FolderListing& listing,
                std::string& subNames, std::size_t& entries, std::vector<LaterFetch>* later,
                std::size_t fetchFirstFrom) {
  subNames.clear();
  entries = 0;
  const bool inNameOrder = later || c.keyword.empty();
  if (stop.load(std::memory_order_relaxed) ||
      ReadListing(sys, fd, &c, scratch, maxEntries, stop, nullptr, listing, later, inNameOrder,
                  fetchFirstFrom) != ListResult::kRead)
    return false;
  entries = listing.size();
  std::vector<std::uint32_t>& folders = scratch.folders;
  folders.clear();
  for (std::size_t i = 0; i < entries; ++i) {
    const struct dirent64* d = listing.Record(i);
    const ListedEntry* listed = listing.Listed(i);
    const bool folder =
        d->d_type == DT_DIR || (d->d_type == DT_UNKNOWN && listed && (listed->flags & ListedEntry::kFolder));
    if (folder) folders.push_back(static_cast<std::uint32_t>(i));
  }
  // The sub-folders in name order, whatever the listing's.
  if (!listing.sorted) scratch.SortSome(listing, folders);
  for (std::uint32_t i : folders) {
    const struct dirent64* d = listing.Record(i);
    subNames.append(d->d_name, std::strlen(d->d_name) + 1);
  }
  return true;
}

}  // namespace search
