/*
 * Keeps a list of name changes in the order they were added. Add appends the old and new name to
 * one shared buffer and notes where they lie; operator[] cuts them out again and joins them with
 * their folder. Folders are stored once for each run of neighbouring entries.
 */
#include "results/RunRecord.h"

#include <limits>
#include <stdexcept>

namespace results {

namespace {

std::uint32_t Length32(std::string_view s) {
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("name too long");
  return static_cast<std::uint32_t>(s.size());
}

}  // namespace

void RunRecord::Add(std::size_t row, std::string_view folder, const std::optional<fsys::FolderId>& folderId,
                    std::string_view oldName, std::string_view newName,
                    const std::optional<fsys::EntryId>& entry) {
  // Path and identity must both match, so another folder found at the same path gets its own
  // entry.
  if (folders_.empty() || folders_.back().disk != folder || folders_.back().id != folderId)
    folders_.push_back({std::string(folder), folderId});
  Item item;
  item.row = row;
  // Taken before the append: "ab" and "xyz" added at 10 lie at 10 and 12.
  item.offset = bytes_.size();
  item.folder = static_cast<std::uint32_t>(folders_.size() - 1);
  item.oldLength = Length32(oldName);
  item.newLength = Length32(newName);
  // Separates a missing identity from the default value stored in its place.
  item.known = entry.has_value();
  item.entry = entry.value_or(fsys::EntryId{});
  bytes_.append(oldName).append(newName);
  moves_.push_back(item);
}

RunRecord::Move RunRecord::operator[](std::size_t i) const {
  const Item& item = moves_[i];
  const std::string_view bytes(bytes_);
  std::optional<fsys::EntryId> entry;
  if (item.known) entry = item.entry;
  const Folder& folder = folders_[item.folder];
  return Move{item.row,
              folder.disk,
              folder.id,
              bytes.substr(item.offset, item.oldLength),
              bytes.substr(item.offset + item.oldLength, item.newLength),
              entry};
}

void RunRecord::Clear() {
  std::vector<Folder>().swap(folders_);
  std::vector<Item>().swap(moves_);
  std::string().swap(bytes_);
}

std::size_t RunRecord::MemoryBytes() const {
  std::size_t n = moves_.capacity() * sizeof(Item) + bytes_.capacity() + folders_.capacity() * sizeof(Folder);
  for (const Folder& f : folders_) n += f.disk.capacity();
  return n;
}

}  // namespace results
