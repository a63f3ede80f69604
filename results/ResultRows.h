// The rows of the result list, without any widget: name, folder, new name,
// status, check mark and icon index of every listed entry, and the exact
// on-disk path of the entry each row stands for.
//
// Texts are code page 936 byte strings. A row keeps the exact on-disk name of
// its entry only where the listed name does not convert back to it (a name
// that code page 936 cannot hold is listed with "?" in place of what is
// missing); every operation on the row still reaches that very entry. Once
// the user has edited a row's name, the row's path is the edited text
// converted strictly to the on-disk encoding.
//
// Storage is compact, for lists of millions of rows: texts live in large
// blocks, each row is a small fixed record in blocks of rows that never move
// (the list grows without copying what it holds), and the folders are shared
// records, one per run of rows of the same folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileSystem.h"
#include "results/RunRecord.h"

namespace results {

// One folder of the walk, shared by all rows of that folder.
struct FolderInfo {
  std::string disk;  // exact on-disk path, ends in "/"
  std::string text;  // code page 936 text of the same folder, ends in "/"
  // What the folder was when its entries were listed: the identity of the
  // very handle they were read through. Operations on its rows act only in
  // that folder; nothing when it is not known, and then they fail.
  std::optional<fsys::FolderId> id;
};
using FolderRef = std::shared_ptr<const FolderInfo>;

// A folder record; "/" is appended to either path that does not end in one.
FolderRef MakeFolder(std::string disk, std::string text, std::optional<fsys::FolderId> id = std::nullopt);
// A folder record of the folder at disk as it is now (its identity read
// through a handle opened from the path; nothing when it cannot be opened).
FolderRef MakeFolderHere(std::string disk, std::string text);

// Undone: the entry's rename was taken back ("已撤销").
enum class Status : std::uint8_t { None, Ok, Error, Undone };
std::string_view StatusText(Status s);  // "", "OK", "ERROR", "已撤销" (code page 936)

// Rows on their way into the list: filled on the search thread, handed to the
// list whole, in order. Names are copied into one buffer; folder records are
// shared, not copied.
class RowBatch {
 public:
  // name: the listed name (code page 936, best text available); diskName:
  // the exact on-disk name; nameExact: name converts back to diskName
  // exactly; isFolder: the entry is a folder (it chooses the icon).
  void Add(const FolderRef& folder, std::string_view name, std::string_view diskName, bool nameExact,
           bool isFolder);

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear();
  void reserve(std::size_t rows, std::size_t textBytes);

  struct Row {
    const FolderRef& folder;
    std::string_view name;
    std::string_view diskName;
    bool nameExact;
    bool isFolder;
  };
  Row operator[](std::size_t i) const;

 private:
  friend class RowStore;
  struct Item {
    std::uint32_t folder;
    std::uint32_t offset;  // name, then the disk name unless it is the same bytes
    std::uint16_t nameLength;
    std::uint16_t diskLength;
    std::uint8_t flags;
  };
  std::vector<FolderRef> folders_;
  std::vector<Item> items_;
  std::string bytes_;
};

class RowStore {
 public:
  RowStore();
  ~RowStore();
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;
  RowStore(RowStore&&) noexcept;
  RowStore& operator=(RowStore&&) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Appends the batch in order: every row checked, with empty new name and
  // status, and the icon index that iconFor gives it (a callable taking a
  // RowBatch::Row and returning an int).
  template <class IconFor>
  void Append(const RowBatch& batch, IconFor&& iconFor) {
    const std::size_t first = BeginAppend(batch);
    for (std::size_t i = 0; i < batch.size(); ++i)
      At(first + i).icon = static_cast<std::int32_t>(iconFor(batch[i]));
  }
  void Append(const RowBatch& batch) { BeginAppend(batch); }
  void Clear();

  // Views into the store stay valid until the next change of a name or new
  // name, removal or Clear (appending keeps them valid).
  std::string_view Name(std::size_t row) const;
  const FolderInfo& Folder(std::size_t row) const { return *FolderOf(row); }
  const FolderRef& FolderOf(std::size_t row) const;
  std::string_view NewName(std::size_t row) const;
  Status GetStatus(std::size_t row) const { return static_cast<Status>(Bits(row) >> kStatusShift); }
  bool Checked(std::size_t row) const { return (Bits(row) & kChecked) != 0; }
  int IconIndex(std::size_t row) const { return At(row).icon; }
  // True while the user has given the row a name other than the one it was
  // added with.
  bool NameEdited(std::size_t row) const { return (Bits(row) & kEdited) != 0; }

  // The exact on-disk name the row stands for: the entry's own name while the
  // row's name is the one it was added with, else the edited name converted
  // strictly; nothing when that has no exact on-disk form. The view points
  // into the store or into scratch.
  std::optional<std::string_view> DiskName(std::size_t row, std::string& scratch) const;
  std::optional<std::string> DiskName(std::size_t row) const;
  // Folder().disk followed by DiskName().
  std::optional<std::string> DiskPath(std::size_t row) const;

  // The user's edit of the caption. The same text as now changes nothing;
  // the text the row was added with makes it stand for its entry again.
  // False (and no change) for a name longer than 65535 bytes.
  bool SetName(std::size_t row, std::string_view name);
  // False (and no change) for a text longer than 65535 bytes.
  bool SetNewName(std::size_t row, std::string_view newName);
  void SetStatus(std::size_t row, Status s);
  void SetChecked(std::size_t row, bool checked);

  // Removes one row; the rows behind it move up.
  void RemoveAt(std::size_t row);
  // Removes the rows at the given positions (ascending, each once) in one
  // pass; the others keep their order. Removing no row changes nothing.
  void RemoveRows(std::span<const std::size_t> positions);

  // The record of the last run of "执行" over these rows. Clear and every
  // removal forget it (its row positions would no longer hold); appending,
  // editing and statuses keep it.
  const RunRecord& LastRun() const { return lastRun_; }
  RunRecord& LastRun() { return lastRun_; }

  // Bytes held by the store, for measurements.
  std::size_t MemoryBytes() const;

 private:
  static constexpr std::uint8_t kChecked = 1;
  // The name record is an edit: the text, then the offset of the record the
  // row was added with.
  static constexpr std::uint8_t kEdited = 2;
  // The record the row was added with holds the exact on-disk name after
  // the name's text.
  static constexpr std::uint8_t kOwnDiskName = 4;
  // The row's Status, in the bits above the flags.
  static constexpr unsigned kStatusShift = 4;
  static constexpr std::uint8_t kFlags = 0x0F;

  struct Row {
    std::uint32_t name;  // offset of the name record
    std::int32_t icon;
  };

  // Rows in blocks of kBlockRows, with their flags and status (a byte per
  // row) beside them, and the offsets of their new name records (0: empty)
  // once a row of the block has one: a search's rows have none. A block is
  // not filled before it is written to, and the blocks behind the last row
  // are given back.
  static constexpr std::size_t kBlockBits = 14;
  static constexpr std::size_t kBlockRows = std::size_t{1} << kBlockBits;
  struct Block {
    Row rows[kBlockRows];
    std::uint8_t bits[kBlockRows];
    std::unique_ptr<std::uint32_t[]> newNames;
  };
  Row& At(std::size_t row) { return blocks_[row >> kBlockBits]->rows[row & (kBlockRows - 1)]; }
  const Row& At(std::size_t row) const { return blocks_[row >> kBlockBits]->rows[row & (kBlockRows - 1)]; }
  std::uint8_t& Bits(std::size_t row) { return blocks_[row >> kBlockBits]->bits[row & (kBlockRows - 1)]; }
  std::uint8_t Bits(std::size_t row) const {
    return blocks_[row >> kBlockBits]->bits[row & (kBlockRows - 1)];
  }
  void Resize(std::size_t rows);
  std::uint32_t NewNameRecord(std::size_t row) const;
  void SetNewNameRecord(std::size_t row, std::uint32_t offset);

  // Texts in blocks that never move: a record is a 16-bit length and the
  // bytes. Offset 0 is the empty record.
  class Texts {
   public:
    Texts();
    std::uint32_t Put(std::string_view a);
    std::uint32_t Put2(std::string_view a, std::string_view b);       // two records in a row
    std::uint32_t PutEdit(std::string_view a, std::uint32_t origin);  // a record and an offset
    std::string_view Get(std::uint32_t offset) const;
    std::string_view GetNext(std::uint32_t offset) const;  // the record after the one at offset
    std::uint32_t Origin(std::uint32_t offset) const;      // the offset after the record at offset
    void Clear();
    std::size_t bytes() const { return blocks_.size() * kBlock; }
    std::size_t used() const { return used_; }

   private:
    static constexpr std::size_t kBlockBits = 20;
    static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
    char* Reserve(std::size_t n, std::uint32_t& offset);
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t fill_ = kBlock;  // bytes used in the last block
    std::size_t used_ = 0;       // bytes of all records put
  };

  std::size_t BeginAppend(const RowBatch& batch);
  void Fill(const RowBatch& batch, std::size_t first);
  std::uint32_t Added(std::size_t row) const;
  std::size_t AddedBytes(std::size_t row) const;
  std::size_t EditBytes(std::size_t row) const;
  std::size_t RecordBytes(std::size_t row) const;
  void MaybeCompact();
  void Compact();

  std::vector<std::unique_ptr<Block>> blocks_;
  std::size_t size_ = 0;
  // The rows' folders as runs: run i covers the rows from runStarts_[i] up
  // to the next run's start, all of folder runFolders_[i] (neighbouring runs
  // are of different folders).
  std::vector<std::size_t> runStarts_;
  std::vector<FolderRef> runFolders_;
  Texts texts_;
  std::size_t garbage_ = 0;  // bytes of records no row refers to any more
  RunRecord lastRun_;
};

}  // namespace results
