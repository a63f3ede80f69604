/*
 * Holds result rows as small fixed records whose texts live in shared blocks and are found by
 * 32-bit offsets. A RowBatch gathers names and folders, and BeginAppend copies them into the
 * store, checked and without a status. Edits write new records and leave the old bytes behind,
 * counted in garbage_. Once enough has gathered, MaybeCompact has Compact rewrite the live records
 * and renumber offsets and folder indexes. Any code that adds a kind of record must therefore be
 * matched in the byte counts and in Compact.
 */
#include "results/ResultRows.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/Cp936.h"
#include "base/FileSystem.h"
#include "base/Folders.h"

namespace results {
namespace {

constexpr std::uint8_t kBatchExact = 1;
constexpr std::uint8_t kBatchFolder = 2;
constexpr std::uint8_t kBatchSame = 4;  // the disk name is the same bytes as the name
constexpr std::size_t kMaxText = std::numeric_limits<std::uint16_t>::max();
constexpr std::string_view kUndoneText = "\xD2\xD1\xB3\xB7\xCF\xFA";  // "已撤销"

// Throws rather than cutting the length short: a wrong length would also make a reader look for
// the following record in the wrong place.
std::uint16_t Length16(std::string_view s) {
  if (s.size() > kMaxText) throw std::length_error("result row text longer than 65535 bytes");
  return static_cast<std::uint16_t>(s.size());
}

std::uint16_t ReadLength(const char* p) {
  std::uint16_t n;
  // Records are packed without padding, so p may be at an odd address; memcpy reads it without an
  // aligned access.
  std::memcpy(&n, p, sizeof n);
  return n;
}

// Returns the address just past the record, which lets Put2 and PutEdit write on from there. "abc"
// takes 5 bytes: 2 for the length and 3 for the text. The length is not checked here; Length16,
// SetName and SetNewName have done so beforehand.
char* WriteRecord(char* p, std::string_view s) {
  const std::uint16_t n = static_cast<std::uint16_t>(s.size());
  std::memcpy(p, &n, sizeof n);
  // An empty view may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (n) std::memcpy(p + sizeof n, s.data(), n);
  return p + sizeof n + n;
}

}  // namespace

FolderRef MakeFolder(std::string disk, std::string text, std::optional<fsys::FolderId> id) {
  auto f = std::make_shared<FolderInfo>();
  f->disk = folders::WithTrailingSlash(disk);
  f->text = folders::WithTrailingSlash(text);
  f->id = id;
  return f;
}

FolderRef MakeFolderHere(std::string disk, std::string text) {
  const fsys::DirHandle h = fsys::DirHandle::Open(disk);
  std::optional<fsys::FolderId> id;
  if (h.valid()) id = fsys::IdentityOf(h.fd());
  return MakeFolder(std::move(disk), std::move(text), id);
}

std::string_view StatusText(Status s) {
  switch (s) {
    case Status::Ok:
      return "OK";
    case Status::Error:
      return "ERROR";
    case Status::Undone:
      return kUndoneText;
    case Status::None:
      break;
  }
  return {};
}

// ---- RowBatch ----

void RowBatch::Add(const FolderRef& folder, std::string_view name, std::string_view diskName, bool nameExact,
                   bool isFolder) {
  // Only the last folder is compared, and by address: rows from A, A, B, A give the entries A, B,
  // A.
  if (folders_.empty() || folders_.back() != folder) folders_.push_back(folder);
  Item item;
  item.folder = static_cast<std::uint32_t>(folders_.size() - 1);
  item.offset = static_cast<std::uint32_t>(bytes_.size());
  item.nameLength = Length16(name);
  const bool same = diskName == name;
  // A length of 0 can also mean an empty disk name; kBatchSame is what tells the two apart.
  item.diskLength = same ? 0 : Length16(diskName);
  item.flags = static_cast<std::uint8_t>((nameExact ? kBatchExact : 0) | (same ? kBatchSame : 0) |
                                         (isFolder ? kBatchFolder : 0));
  bytes_.append(name);
  if (!same) bytes_.append(diskName);
  // Checked before the item is stored, so the offset of every stored item fits in 32 bits.
  if (bytes_.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("result row batch too large");
  items_.push_back(item);
}

void RowBatch::clear() {
  folders_.clear();
  items_.clear();
  bytes_.clear();
}

void RowBatch::reserve(std::size_t rows, std::size_t textBytes) {
  items_.reserve(rows);
  bytes_.reserve(textBytes);
}

// The result refers to the batch's own buffers, so it must not be used after a later Add or clear.
// With name "ab" at offset 10 and a different disk name, the disk name starts at 12.
RowBatch::Row RowBatch::operator[](std::size_t i) const {
  const Item& it = items_[i];
  const std::string_view name(bytes_.data() + it.offset, it.nameLength);
  const std::string_view disk =
      (it.flags & kBatchSame) ? name
                              : std::string_view(bytes_.data() + it.offset + it.nameLength, it.diskLength);
  return Row{folders_[it.folder], name, disk, (it.flags & kBatchExact) != 0, (it.flags & kBatchFolder) != 0};
}

// ---- RowStore::Texts ----

RowStore::Texts::Texts() {
  Clear();
}

void RowStore::Texts::Clear() {
  blocks_.clear();
  // A full fill_ makes the next Reserve open a block, although there is none yet.
  fill_ = kBlock;
  used_ = 0;
  std::uint32_t zero;
  WriteRecord(Reserve(sizeof(std::uint16_t), zero), {});  // offset 0: the empty text
}

// A record never spans two blocks: if it does not fit, the rest of the block stays unused. The
// largest, two texts of 65535 bytes with their lengths, is far below the 1 MiB block.
char* RowStore::Texts::Reserve(std::size_t n, std::uint32_t& offset) {
  if (fill_ + n > kBlock) {
    // The offset has 12 bits left for the block number, hence at most 4096 blocks.
    if (blocks_.size() >= (std::size_t{1} << (32 - kBlockBits)))
      throw std::length_error("result list texts exceed 4 GiB");
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    fill_ = 0;
  }
  // High bits are the block, low 20 bits the place in it: place 5 in block 2 gives 2 * 1048576 + 5
  // = 2097157.
  offset = static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockBits) | fill_);
  char* p = blocks_.back().get() + fill_;
  fill_ += n;
  used_ += n;
  return p;
}

std::uint32_t RowStore::Texts::Put(std::string_view a) {
  if (a.empty()) return 0;
  std::uint32_t offset;
  WriteRecord(Reserve(sizeof(std::uint16_t) + a.size(), offset), a);
  return offset;
}

std::uint32_t RowStore::Texts::Put2(std::string_view a, std::string_view b) {
  std::uint32_t offset;
  // Both records are written even when a text is empty, because GetNext finds the second by
  // stepping over the first.
  WriteRecord(WriteRecord(Reserve(2 * sizeof(std::uint16_t) + a.size() + b.size(), offset), a), b);
  return offset;
}

std::uint32_t RowStore::Texts::PutEdit(std::string_view a, std::uint32_t origin) {
  std::uint32_t offset;
  char* p = WriteRecord(Reserve(sizeof(std::uint16_t) + a.size() + sizeof origin, offset), a);
  std::memcpy(p, &origin, sizeof origin);
  return offset;
}

std::uint32_t RowStore::Texts::Origin(std::uint32_t offset) const {
  const char* p = blocks_[offset >> kBlockBits].get() + (offset & (kBlock - 1));
  std::uint32_t origin;
  std::memcpy(&origin, p + sizeof(std::uint16_t) + ReadLength(p), sizeof origin);
  return origin;
}

std::string_view RowStore::Texts::Get(std::uint32_t offset) const {
  const char* p = blocks_[offset >> kBlockBits].get() + (offset & (kBlock - 1));
  return {p + sizeof(std::uint16_t), ReadLength(p)};
}

std::string_view RowStore::Texts::GetNext(std::uint32_t offset) const {
  const char* p = blocks_[offset >> kBlockBits].get() + (offset & (kBlock - 1));
  p += sizeof(std::uint16_t) + ReadLength(p);
  return {p + sizeof(std::uint16_t), ReadLength(p)};
}

// ---- RowStore ----

RowStore::RowStore() = default;
RowStore::~RowStore() = default;
RowStore::RowStore(RowStore&&) noexcept = default;
RowStore& RowStore::operator=(RowStore&&) noexcept = default;

std::uint32_t RowStore::FolderIndex(const FolderRef& f) {
  // The rows of one folder come one after the other: the last folder is
  // nearly always the one asked for.
  if (f.get() != lastFolder_ || folders_.empty()) {
    // folders_ keeps the record alive, so the raw pointer in lastFolder_ cannot dangle or match a
    // new record at a reused address.
    folders_.push_back(f);
    lastFolder_ = f.get();
  }
  return static_cast<std::uint32_t>(folders_.size() - 1);
}

std::size_t RowStore::BeginAppend(const RowBatch& batch) {
  const std::size_t first = rows_.size();
  rows_.resize(first + batch.size());
  std::vector<std::uint32_t> folderIndex(batch.folders_.size());
  // Batch folder numbers start at 0 and must be translated. If the store's last folder has index 4
  // and the batch opens with that same folder, batch index 0 becomes 4 and the next folder 5.
  for (std::size_t i = 0; i < batch.folders_.size(); ++i) folderIndex[i] = FolderIndex(batch.folders_[i]);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const RowBatch::Item& it = batch.items_[i];
    const RowBatch::Row in = batch[i];
    Row& r = rows_[first + i];
    r.newName = 0;
    r.folder = folderIndex[it.folder];
    r.icon = 0;
    r.status = static_cast<std::uint8_t>(Status::None);
    // An exact name needs no stored disk name, as DiskName can convert it back on demand.
    if (in.nameExact) {
      r.name = texts_.Put(in.name);
      r.flags = kChecked;
    } else {
      r.name = texts_.Put2(in.name, in.diskName);
      r.flags = kChecked | kOwnDiskName;
    }
  }
  return first;
}

void RowStore::Clear() {
  lastRun_.Clear();
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<Row>().swap(rows_);
  std::vector<FolderRef>().swap(folders_);
  lastFolder_ = nullptr;
  texts_.Clear();
  garbage_ = 0;
}

std::string_view RowStore::Name(std::size_t row) const {
  return texts_.Get(rows_[row].name);
}

std::string_view RowStore::NewName(std::size_t row) const {
  return texts_.Get(rows_[row].newName);
}

std::optional<std::string_view> RowStore::DiskName(std::size_t row, std::string& scratch) const {
  const Row& r = rows_[row];
  // kOwnDiskName describes the record the row was added with and stays set through edits, so
  // kEdited must be clear as well. Otherwise the edited name is converted below.
  if ((r.flags & (kOwnDiskName | kEdited)) == kOwnDiskName) return texts_.GetNext(r.name);
  const std::string_view name = texts_.Get(r.name);
  bool ascii = true;
  for (unsigned char c : name)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return name;  // the same bytes in both encodings
  std::optional<std::string> disk = cp936::ToDisk(name);
  if (!disk) return std::nullopt;
  // The returned view points into scratch, so the caller's string must outlive it and stay
  // unchanged.
  scratch = std::move(*disk);
  return std::string_view(scratch);
}

std::optional<std::string> RowStore::DiskName(std::size_t row) const {
  std::string scratch;
  const std::optional<std::string_view> v = DiskName(row, scratch);
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::optional<std::string> RowStore::DiskPath(std::size_t row) const {
  std::string scratch;
  const std::optional<std::string_view> name = DiskName(row, scratch);
  if (!name) return std::nullopt;
  std::string path = Folder(row).disk;
  path.append(*name);
  return path;
}

// Counts the name record plus the disk name record if there is one: "abc" with "abcde" is 5 + 7 =
// 12 bytes. Offset 0 is the shared empty record and costs a row nothing.
std::size_t RowStore::AddedBytes(const Row& r) const {
  const std::uint32_t added = Added(r);
  std::size_t n = added != 0 ? sizeof(std::uint16_t) + texts_.Get(added).size() : 0;
  if (r.flags & kOwnDiskName) n += sizeof(std::uint16_t) + texts_.GetNext(added).size();
  return n;
}

std::size_t RowStore::EditBytes(const Row& r) const {
  if (!(r.flags & kEdited)) return 0;
  return sizeof(std::uint16_t) + texts_.Get(r.name).size() + sizeof(std::uint32_t);
}

std::size_t RowStore::RecordBytes(const Row& r) const {
  std::size_t n = AddedBytes(r) + EditBytes(r);
  if (r.newName != 0) n += sizeof(std::uint16_t) + texts_.Get(r.newName).size();
  return n;
}

void RowStore::Forget(const Row& r) {
  garbage_ += RecordBytes(r);
}

bool RowStore::SetName(std::size_t row, std::string_view name) {
  if (name.size() > kMaxText) return false;
  Row& r = rows_[row];
  if (texts_.Get(r.name) == name) return true;
  // Both this offset and the size of the old edit are read before r.name and the flags change,
  // since they are derived from them.
  const std::uint32_t added = Added(r);
  garbage_ += EditBytes(r);
  if (texts_.Get(added) == name) {
    r.name = added;
    r.flags = static_cast<std::uint8_t>(r.flags & ~kEdited);
  } else {
    // The origin is the record the row was added with, not the previous edit. However often a name
    // changes, one step leads back, and entering the first text again restores the old offset.
    r.name = texts_.PutEdit(name, added);
    r.flags = static_cast<std::uint8_t>(r.flags | kEdited);
  }
  MaybeCompact();
  return true;
}

bool RowStore::SetNewName(std::size_t row, std::string_view newName) {
  if (newName.size() > kMaxText) return false;
  Row& r = rows_[row];
  // The old record becomes garbage even if the new text is the same.
  if (r.newName != 0) garbage_ += sizeof(std::uint16_t) + texts_.Get(r.newName).size();
  r.newName = texts_.Put(newName);
  MaybeCompact();
  return true;
}

void RowStore::SetChecked(std::size_t row, bool checked) {
  Row& r = rows_[row];
  r.flags = static_cast<std::uint8_t>(checked ? (r.flags | kChecked) : (r.flags & ~kChecked));
}

void RowStore::RemoveAt(std::size_t row) {
  const std::size_t one[] = {row};
  RemoveRows(one);
}

// Shifts kept rows down in place: removing {1, 3} from A B C D E leaves A C E. The positions must
// be ascending and unique, because next moves on only when in reaches its position; a repeated one
// would block all later ones.
void RowStore::RemoveRows(std::span<const std::size_t> positions) {
  if (positions.empty()) return;
  lastRun_.Clear();
  std::size_t out = positions.front();
  std::size_t next = 0;  // index into positions
  for (std::size_t in = positions.front(); in < rows_.size(); ++in) {
    if (next < positions.size() && positions[next] == in) {
      Forget(rows_[in]);
      ++next;
      continue;
    }
    rows_[out++] = rows_[in];
  }
  rows_.resize(out);
  if (rows_.empty()) {
    Clear();
    return;
  }
  // The slack avoids reallocating after every small removal: with 1000 rows left, only a capacity
  // above 3024 is shrunk.
  if (rows_.capacity() > 2 * rows_.size() + 1024) rows_.shrink_to_fit();
  MaybeCompact();
}

void RowStore::MaybeCompact() {
  constexpr std::size_t kMinGarbage = std::size_t{32} << 20;
  // Requires 32 MiB of garbage and at least half of all bytes put: 40 MiB out of 70 is compacted,
  // out of 100 is not.
  if (garbage_ >= kMinGarbage && garbage_ * 2 >= texts_.used()) Compact();
}

void RowStore::Compact() {
  Texts texts;
  std::vector<FolderRef> folders;
  // No row has this folder index, so the first row always opens an entry in the new list.
  std::uint32_t lastOld = std::numeric_limits<std::uint32_t>::max();
  for (Row& r : rows_) {
    const std::uint32_t added = Added(r);
    // The added record is copied first because a copied edit must store its new offset, not the
    // old one.
    const std::uint32_t copy = (r.flags & kOwnDiskName) ? texts.Put2(texts_.Get(added), texts_.GetNext(added))
                                                        : texts.Put(texts_.Get(added));
    r.name = (r.flags & kEdited) ? texts.PutEdit(texts_.Get(r.name), copy) : copy;
    r.newName = texts.Put(texts_.Get(r.newName));
    // Folders without rows drop out and the rest are renumbered: 0, 2, 2, 5 become 0, 1, 1, 2. The
    // old index is kept in lastOld because r.folder is overwritten.
    if (r.folder != lastOld) {
      lastOld = r.folder;
      folders.push_back(folders_[r.folder]);
    }
    r.folder = static_cast<std::uint32_t>(folders.size() - 1);
  }
  texts_ = std::move(texts);
  folders_ = std::move(folders);
  lastFolder_ = folders_.empty() ? nullptr : folders_.back().get();
  garbage_ = 0;
}

std::size_t RowStore::MemoryBytes() const {
  // Counts capacity and whole text blocks, not just the bytes in use.
  return rows_.capacity() * sizeof(Row) + folders_.capacity() * sizeof(FolderRef) + texts_.bytes();
}

}  // namespace results
