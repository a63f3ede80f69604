/*
 * Keeps result rows in compact form: fixed-size blocks hold a small record and a byte of flags per
 * row, a shared store holds the texts as length-prefixed records, and runs of neighbouring rows
 * share a folder. A RowBatch gathers incoming rows and BeginAppend copies them in. Edits and
 * removals leave old records behind and add their size to garbage_, until MaybeCompact has Compact
 * rebuild the store. That gives every text a new offset, so a view from Name or NewName must not
 * be kept across a change to the rows.
 */
#include "results/ResultRows.h"

#include <algorithm>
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
// The longest text whose length fits the two-byte prefix of a record.
constexpr std::size_t kMaxText = std::numeric_limits<std::uint16_t>::max();
constexpr std::string_view kUndoneText = "\xD2\xD1\xB3\xB7\xCF\xFA";  // "已撤销"

// Throws instead of letting the cast wrap: a text of 65536 bytes would otherwise be recorded with
// length 0.
std::uint16_t Length16(std::string_view s) {
  if (s.size() > kMaxText) throw std::length_error("result row text longer than 65535 bytes");
  return static_cast<std::uint16_t>(s.size());
}

// Records start at any byte, so the length is copied out; reading it through a uint16_t pointer
// could be misaligned.
std::uint16_t ReadLength(const char* p) {
  std::uint16_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

// Writes the length, then the bytes, and returns the position after them so that calls can be
// chained: "abc" takes 5 bytes. The caller has reserved the room and made sure that the length
// fits 16 bits, since the cast here does not check it.
char* WriteRecord(char* p, std::string_view s) {
  const std::uint16_t n = static_cast<std::uint16_t>(s.size());
  std::memcpy(p, &n, sizeof n);
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(p + sizeof n, s.data(), n);
  return p + sizeof n + n;
}

}  // namespace

FolderRef MakeFolder(std::string disk, std::string text, std::optional<fsys::FolderId> id) {
  // The walk makes one for every folder it lists from: the texts are taken
  // over, not copied.
  auto f = std::make_shared<FolderInfo>();
  // Both texts end in a slash from here on, which lets DiskPath append a name directly: "/a"
  // becomes "/a/", and an empty text becomes "/".
  if (disk.empty() || disk.back() != '/') disk += '/';
  if (text.empty() || text.back() != '/') text += '/';
  f->disk = std::move(disk);
  f->text = std::move(text);
  f->id = id;
  return f;
}

// Records the identity of the folder that is at the path now. If it cannot be opened the folder is
// still made, but without an identity.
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
  // Status::None shows as an empty text.
  return {};
}

// ---- RowBatch ----

void RowBatch::Add(const FolderRef& folder, std::string_view name, std::string_view diskName, bool nameExact,
                   bool isFolder) {
  // Compares the pointers, and only with the latest folder: rows from A, B and A again store three
  // entries, while consecutive rows of one folder share one.
  if (folders_.empty() || folders_.back() != folder) folders_.push_back(folder);
  Item item;
  item.folder = static_cast<std::uint32_t>(folders_.size() - 1);
  item.offset = static_cast<std::uint32_t>(bytes_.size());
  item.nameLength = Length16(name);
  const bool same = diskName == name;
  // An equal disk name is not stored a second time; kBatchSame tells operator[] to give the name
  // for both. The name "ab" takes 2 bytes alone and 5 with the disk name "abc".
  item.diskLength = same ? 0 : Length16(diskName);
  item.flags = static_cast<std::uint8_t>((nameExact ? kBatchExact : 0) | (same ? kBatchSame : 0) |
                                         (isFolder ? kBatchFolder : 0));
  bytes_.append(name);
  if (!same) bytes_.append(diskName);
  // Item offsets have 32 bits, so the item is added only if the texts still fit that range.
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

// The texts given are views into bytes_, so they hold only until the batch is next added to or
// cleared.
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
  // Pretends that the current block is full, so the Reserve below allocates the first block and
  // its record lands at offset 0. Put and the new-name records rely on 0 meaning the empty text.
  fill_ = kBlock;
  used_ = 0;
  std::uint32_t zero;
  WriteRecord(Reserve(sizeof(std::uint16_t), zero), {});  // offset 0: the empty text
}

// Gives n bytes in one piece; n must not exceed kBlock. A record never crosses into another block,
// so what is left at the end of a full one stays unused and is not counted in used_.
char* RowStore::Texts::Reserve(std::size_t n, std::uint32_t& offset) {
  if (fill_ + n > kBlock) {
    // The block number has to fit in the offset bits above kBlockBits.
    if (blocks_.size() >= (std::size_t{1} << (32 - kBlockBits)))
      throw std::length_error("result list texts exceed 4 GiB");
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
    fill_ = 0;
  }
  // The block number goes into the high bits and the position into the low ones: if kBlockBits
  // were 20, position 5 of block 2 would be 0x200005.
  offset = static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockBits) | fill_);
  char* p = blocks_.back().get() + fill_;
  fill_ += n;
  used_ += n;
  return p;
}

std::uint32_t RowStore::Texts::Put(std::string_view a) {
  // All empty texts share the record at offset 0 and take no room of their own, which AddedBytes
  // and RecordBytes allow for.
  if (a.empty()) return 0;
  std::uint32_t offset;
  WriteRecord(Reserve(sizeof(std::uint16_t) + a.size(), offset), a);
  return offset;
}

// Puts the two records back to back, so one offset serves both: Get reads the first and GetNext
// skips it to read the second. Even two empty texts get a record here, so the result is never 0.
std::uint32_t RowStore::Texts::Put2(std::string_view a, std::string_view b) {
  std::uint32_t offset;
  WriteRecord(WriteRecord(Reserve(2 * sizeof(std::uint16_t) + a.size() + b.size(), offset), a), b);
  return offset;
}

// Stores the edited text followed by the offset of the record the row was added with, so the edit
// can be taken back. The text "new" takes 2 + 3 + 4 = 9 bytes.
std::uint32_t RowStore::Texts::PutEdit(std::string_view a, std::uint32_t origin) {
  std::uint32_t offset;
  char* p = WriteRecord(Reserve(sizeof(std::uint16_t) + a.size() + sizeof origin, offset), a);
  std::memcpy(p, &origin, sizeof origin);
  return offset;
}

// Only for an offset given by PutEdit; behind other records lie unrelated bytes.
std::uint32_t RowStore::Texts::Origin(std::uint32_t offset) const {
  const char* p = blocks_[offset >> kBlockBits].get() + (offset & (kBlock - 1));
  std::uint32_t origin;
  std::memcpy(&origin, p + sizeof(std::uint16_t) + ReadLength(p), sizeof origin);
  return origin;
}

// The view points into a block, and blocks stay where they are when more are added; it ends with
// Clear or when Compact replaces the store.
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

void RowStore::Resize(std::size_t rows) {
  // Rounds up: no rows need no block, kBlockRows rows need one, and one row more needs two. The
  // rows of new blocks are not initialised, so Fill has to set every field.
  const std::size_t blocks = (rows + kBlockRows - 1) >> kBlockBits;
  while (blocks_.size() < blocks) blocks_.push_back(std::make_unique_for_overwrite<Block>());
  if (blocks_.size() > blocks) {
    blocks_.resize(blocks);
    // Gives the pointer array back only when it is far too large, so small removals do not
    // reallocate it.
    if (blocks_.capacity() > 2 * blocks + 16) blocks_.shrink_to_fit();
  }
  size_ = rows;
}

// A block gets its newNames array when one of its rows first receives a new name; without the
// array all its rows have the empty one.
std::uint32_t RowStore::NewNameRecord(std::size_t row) const {
  const Block& b = *blocks_[row >> kBlockBits];
  return b.newNames ? b.newNames[row & (kBlockRows - 1)] : 0;
}

void RowStore::SetNewNameRecord(std::size_t row, std::uint32_t offset) {
  Block& b = *blocks_[row >> kBlockBits];
  if (!b.newNames) {
    if (offset == 0) return;
    b.newNames = std::make_unique<std::uint32_t[]>(kBlockRows);  // all empty
  }
  b.newNames[row & (kBlockRows - 1)] = offset;
}

// With runs starting at 0, 5 and 9, row 7 finds the start 9 and steps back to the run at 5. The
// row must exist; the first run starts at 0, so there is then always one to step back to.
const FolderRef& RowStore::FolderOf(std::size_t row) const {
  // The run that holds the row: the last one that starts at or before it.
  const auto after = std::upper_bound(runStarts_.begin(), runStarts_.end(), row);
  return runFolders_[static_cast<std::size_t>(after - runStarts_.begin()) - 1];
}

// Returns the position of the first added row, or the current size for an empty batch. If Fill
// throws, the runs and rows it added are taken off again before the exception goes on.
std::size_t RowStore::BeginAppend(const RowBatch& batch) {
  const std::size_t first = size_;
  if (batch.empty()) return first;
  Resize(first + batch.size());
  try {
    Fill(batch, first);
  } catch (...) {
    // Texts beyond 4 GiB: the list stays as it was before.
    while (!runStarts_.empty() && runStarts_.back() >= first) {
      runStarts_.pop_back();
      runFolders_.pop_back();
    }
    Resize(first);
    throw;
  }
  return first;
}

void RowStore::Fill(const RowBatch& batch, std::size_t first) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const RowBatch::Item& it = batch.items_[i];
    // The rows of one folder come one after the other: a new run only where
    // the folder changes.
    const FolderRef& folder = batch.folders_[it.folder];
    // The last run may come from an earlier batch and is then extended: after 10 rows of A, a
    // batch of 3 rows of A and 2 of B adds one run, starting at 13.
    if (runFolders_.empty() || runFolders_.back() != folder) {
      runStarts_.push_back(first + i);
      runFolders_.push_back(folder);
    }
    const RowBatch::Row in = batch[i];
    Row& r = At(first + i);
    r.icon = 0;
    // The slot may have belonged to a removed row whose new name is still in the block's array.
    SetNewNameRecord(first + i, 0);
    std::uint8_t bits = static_cast<std::uint8_t>(static_cast<unsigned>(Status::None) << kStatusShift);
    // An exact name is stored alone, and DiskName derives the disk form from it when asked.
    // Otherwise the disk name is kept beside it, marked by kOwnDiskName.
    if (in.nameExact) {
      r.name = texts_.Put(in.name);
      bits |= kChecked;
    } else {
      r.name = texts_.Put2(in.name, in.diskName);
      bits |= kChecked | kOwnDiskName;
    }
    Bits(first + i) = bits;
  }
}

void RowStore::Clear() {
  lastRun_.Clear();
  // Swapping with an empty vector releases the memory, which clear() would keep.
  std::vector<std::unique_ptr<Block>>().swap(blocks_);
  size_ = 0;
  std::vector<std::size_t>().swap(runStarts_);
  std::vector<FolderRef>().swap(runFolders_);
  texts_.Clear();
  garbage_ = 0;
}

// Finds the record the row was added with: an edited row points at its edit, which holds that
// offset.
std::uint32_t RowStore::Added(std::size_t row) const {
  const std::uint32_t name = At(row).name;
  return (Bits(row) & kEdited) ? texts_.Origin(name) : name;
}

std::string_view RowStore::Name(std::size_t row) const {
  return texts_.Get(At(row).name);
}

std::string_view RowStore::NewName(std::size_t row) const {
  return texts_.Get(NewNameRecord(row));
}

// The view points into the text store or into scratch, so scratch must live as long as the result
// is used. Gives nothing when the name has no form on disk.
std::optional<std::string_view> RowStore::DiskName(std::size_t row, std::string& scratch) const {
  const std::uint32_t record = At(row).name;
  // Once the name is edited the stored disk name no longer belongs to it, so the disk form is then
  // derived from the edited text.
  if ((Bits(row) & (kOwnDiskName | kEdited)) == kOwnDiskName) return texts_.GetNext(record);
  const std::string_view name = texts_.Get(record);
  bool ascii = true;
  for (unsigned char c : name)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return name;  // the same bytes in both encodings
  std::optional<std::string> disk = cp936::ToDisk(name);
  if (!disk) return std::nullopt;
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
  // The folder's disk text ends in a slash, so appending the name completes the path.
  std::string path = Folder(row).disk;
  path.append(*name);
  return path;
}

// Together with EditBytes this must match what Put, Put2 and PutEdit reserve, or garbage_ drifts
// from the real waste. The name "ab" with its own disk name "abc" counts 4 + 5 = 9.
std::size_t RowStore::AddedBytes(std::size_t row) const {
  const std::uint32_t added = Added(row);
  std::size_t n = added != 0 ? sizeof(std::uint16_t) + texts_.Get(added).size() : 0;
  if (Bits(row) & kOwnDiskName) n += sizeof(std::uint16_t) + texts_.GetNext(added).size();
  return n;
}

std::size_t RowStore::EditBytes(std::size_t row) const {
  if (!(Bits(row) & kEdited)) return 0;
  return sizeof(std::uint16_t) + texts_.Get(At(row).name).size() + sizeof(std::uint32_t);
}

std::size_t RowStore::RecordBytes(std::size_t row) const {
  std::size_t n = AddedBytes(row) + EditBytes(row);
  const std::uint32_t newName = NewNameRecord(row);
  if (newName != 0) n += sizeof(std::uint16_t) + texts_.Get(newName).size();
  return n;
}

// Refuses a text that is too long and changes nothing. For a row added as "a", setting "b" writes
// a 7-byte edit; setting "c" turns those 7 into garbage and writes another; setting "a" again
// drops that one too and returns to the first record, with its disk name.
bool RowStore::SetName(std::size_t row, std::string_view name) {
  if (name.size() > kMaxText) return false;
  Row& r = At(row);
  if (texts_.Get(r.name) == name) return true;
  // Read before r.name changes, because both Added and EditBytes go through it.
  const std::uint32_t added = Added(row);
  garbage_ += EditBytes(row);
  std::uint8_t& bits = Bits(row);
  if (texts_.Get(added) == name) {
    r.name = added;
    bits = static_cast<std::uint8_t>(bits & ~kEdited);
  } else {
    r.name = texts_.PutEdit(name, added);
    bits = static_cast<std::uint8_t>(bits | kEdited);
  }
  MaybeCompact();
  return true;
}

bool RowStore::SetNewName(std::size_t row, std::string_view newName) {
  if (newName.size() > kMaxText) return false;
  const std::uint32_t old = NewNameRecord(row);
  // Records are not overwritten in place, so the old text becomes garbage even if the new one is
  // equal or shorter.
  if (old != 0) garbage_ += sizeof(std::uint16_t) + texts_.Get(old).size();
  SetNewNameRecord(row, texts_.Put(newName));
  MaybeCompact();
  return true;
}

void RowStore::SetStatus(std::size_t row, Status s) {
  std::uint8_t& bits = Bits(row);
  // Replaces the status bits and keeps the flags that share the byte.
  bits = static_cast<std::uint8_t>((bits & kFlags) | (static_cast<unsigned>(s) << kStatusShift));
}

void RowStore::SetChecked(std::size_t row, bool checked) {
  std::uint8_t& bits = Bits(row);
  bits = static_cast<std::uint8_t>(checked ? (bits | kChecked) : (bits & ~kChecked));
}

void RowStore::RemoveAt(std::size_t row) {
  const std::size_t one[] = {row};
  RemoveRows(one);
}

// Positions must be ascending, without duplicates and within the list. They are matched in one
// pass: with 2, 2, 5 the second 2 would never match again, and row 5 would stay.
void RowStore::RemoveRows(std::span<const std::size_t> positions) {
  if (positions.empty()) return;
  lastRun_.Clear();
  const std::size_t from = positions.front();
  // The runs up to the one of the first removed row stay as they are; the
  // others are made again from the rows that stay.
  std::size_t run = static_cast<std::size_t>(std::upper_bound(runStarts_.begin(), runStarts_.end(), from) -
                                             runStarts_.begin() - 1);
  // With A at rows 0 to 2, B at 3 and 4 and A at 5 and 6, removing 2 to 4 joins the two A runs.
  // Removing only 3 and 4 leaves B's run empty at 3 and starts A there too; FolderOf takes the
  // later of equal starts.
  const auto kept = static_cast<std::ptrdiff_t>(run + 1);
  std::vector<std::size_t> starts(runStarts_.begin(), runStarts_.begin() + kept);
  std::vector<FolderRef> folders(runFolders_.begin(), runFolders_.begin() + kept);
  std::size_t out = from;
  std::size_t next = 0;  // index into positions
  for (std::size_t in = from; in < size_; ++in) {
    while (run + 1 < runStarts_.size() && runStarts_[run + 1] <= in) ++run;
    if (next < positions.size() && positions[next] == in) {
      garbage_ += RecordBytes(in);
      ++next;
      continue;
    }
    if (folders.empty() || folders.back() != runFolders_[run]) {
      starts.push_back(out);
      folders.push_back(runFolders_[run]);
    }
    if (out != in) {
      // out never passes in, so moving rows down does not overwrite one that is still to be read.
      At(out) = At(in);
      Bits(out) = Bits(in);
      SetNewNameRecord(out, NewNameRecord(in));
    }
    ++out;
  }
  if (out == 0) {
    // Nothing is left to keep, so all memory is released and garbage_ goes back to zero.
    Clear();
    return;
  }
  Resize(out);
  runStarts_ = std::move(starts);
  runFolders_ = std::move(folders);
  MaybeCompact();
}

// Compacts once garbage reaches 32 MiB and at least half of the bytes used, since it copies the
// texts of every row: 40 MiB of garbage in 70 MiB qualifies, in 100 MiB it does not.
void RowStore::MaybeCompact() {
  constexpr std::size_t kMinGarbage = std::size_t{32} << 20;
  if (garbage_ >= kMinGarbage && garbage_ * 2 >= texts_.used()) Compact();
}

// Copies the records still in use into a new store, row by row. Both stores exist until the end,
// so memory use peaks here.
void RowStore::Compact() {
  Texts texts;
  for (std::size_t row = 0; row < size_; ++row) {
    Row& r = At(row);
    const std::uint8_t bits = Bits(row);
    // Taken from the old store before r.name is pointed at the new one.
    const std::uint32_t added = Added(row);
    const std::uint32_t copy = (bits & kOwnDiskName) ? texts.Put2(texts_.Get(added), texts_.GetNext(added))
                                                     : texts.Put(texts_.Get(added));
    // The edit is written after the record it came from, because it has to hold that record's new
    // offset.
    r.name = (bits & kEdited) ? texts.PutEdit(texts_.Get(r.name), copy) : copy;
    // A row without a new name reads the empty text and gets 0 back, so no array is created for
    // it.
    SetNewNameRecord(row, texts.Put(texts_.Get(NewNameRecord(row))));
  }
  texts_ = std::move(texts);
  garbage_ = 0;
}

std::size_t RowStore::MemoryBytes() const {
  // Uses the capacity of the vectors, as that is what they occupy, whatever their size.
  return blocks_.size() * sizeof(Block) + blocks_.capacity() * sizeof(blocks_[0]) +
         runStarts_.capacity() * sizeof(std::size_t) + runFolders_.capacity() * sizeof(FolderRef) +
         texts_.bytes();
}

}  // namespace results
