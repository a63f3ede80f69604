#include "search/FolderListing.h"

#include <cstring>

#include "search/EntryFilter.h"

namespace search {
namespace {

// Learns what the walk would of the entry of record d; the record's
// ListedEntry is made only when there is something to say. True for a
// sub-folder.
bool LearnEntry(fsys::SystemCalls& sys, int fd, const Criteria& c, bool fetch, const struct dirent64* d,
                std::size_t record, std::vector<ListedEntry>& info, std::vector<LaterFetch>* later,
                std::size_t nameOffset) {
  auto entry = [&]() -> ListedEntry& {
    if (info.size() <= record) info.resize(record + 1);
    return info[record];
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
    return p.folder;
  }
  const bool folder = d->d_type == DT_DIR;
  if (fetch && later && EntryFilter::PassesGates(c, fsys::AttributesOf(name, folder))) {
    later->push_back({record, nameOffset, folder});
  } else if (fetch && EntryFilter::PassesGates(c, fsys::AttributesOf(name, folder))) {
    fsys::SizeAndTime st;
    if (fsys::FetchSizeAndTime(sys, fd, name, folder, st)) {
      ListedEntry& e = entry();
      e.flags |= ListedEntry::kFetched;
      e.st = st;
    }
  }
  return folder;
}

}  // namespace

void FetchLater(fsys::SystemCalls& sys, int fd, const LaterFetch& l, FolderListing& listing) {
  fsys::SizeAndTime st;
  if (fsys::FetchSizeAndTime(sys, fd, listing.records.data() + l.nameOffset, l.folder, st)) {
    ListedEntry& e = listing.entries[l.record];
    e.flags |= ListedEntry::kFetched;
    e.st = st;
  }
}

bool ListFolder(fsys::SystemCalls& sys, int fd, const Criteria& c, fsys::RecordReader& reader,
                std::size_t maxEntries, const std::atomic<bool>& stop, FolderListing& listing,
                std::string& subNames, std::size_t& entries, std::vector<LaterFetch>* later) {
  const bool fetch = EntryFilter::NeedsSizeOrTime(c);
  if (later) later->clear();
  listing.records.clear();
  listing.entries.clear();
  subNames.clear();
  entries = 0;
  std::size_t record = 0;
  for (bool first = true;; first = false) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const ssize_t got = reader.Fill(sys, fd);
    if (got < 0 && first) return false;
    if (got <= 0) break;
    fsys::RecordCursor cursor = reader.records();
    for (const struct dirent64* d; (d = cursor.Next()); ++record) {
      if (fsys::IsDots(d->d_name)) continue;
      ++entries;
      const std::size_t nameOffset =
          listing.records.size() + static_cast<std::size_t>(d->d_name - reader.data());
      if (LearnEntry(sys, fd, c, fetch, d, record, listing.entries, later, nameOffset))
        subNames.append(d->d_name, std::strlen(d->d_name) + 1);
    }
    listing.records.insert(listing.records.end(), reader.data(), reader.data() + got);
    if (entries > maxEntries) return false;
  }
  if (!listing.entries.empty() || (later && !later->empty())) listing.entries.resize(record);
  return true;
}

}  // namespace search
