// The record of the last run of "执行": for every row the run gave "OK",
// the row, its folder, the entry's old and new name and the identity of the
// entry that was moved. It lives with the rows, in memory only, and is
// forgotten whenever the rows it points to could shift or be gone: when the
// list is cleared and when rows are removed (rename/Undo.h uses it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/FileSystem.h"

namespace results {

// The moves of one run, in list order. Names and folders are exact on-disk
// bytes; folders are kept once for a stretch of moves in the same folder.
class RunRecord {
 public:
  struct Move {
    std::size_t row;                         // the row's position in the list
    std::string_view folder;                 // ends in "/"
    std::optional<fsys::FolderId> folderId;  // what the folder was when its rows were listed
    std::string_view oldName;
    std::string_view newName;
    std::optional<fsys::EntryId> entry;  // the entry moved; nothing when it could not be read
  };

  // Appends one move; rows come in ascending order.
  void Add(std::size_t row, std::string_view folder, const std::optional<fsys::FolderId>& folderId,
           std::string_view oldName, std::string_view newName, const std::optional<fsys::EntryId>& entry);
  std::size_t size() const { return moves_.size(); }
  bool empty() const { return moves_.empty(); }
  // Views stay valid until the next Add or Clear.
  Move operator[](std::size_t i) const;
  // Forgets every move and gives the memory back.
  void Clear();

  // Bytes held, for measurements.
  std::size_t MemoryBytes() const;

 private:
  struct Item {
    std::size_t row;
    std::size_t offset;  // into bytes_: the old name, then the new name
    std::uint32_t folder;
    std::uint32_t oldLength;
    std::uint32_t newLength;
    bool known;
    fsys::EntryId entry;
  };
  struct Folder {
    std::string disk;
    std::optional<fsys::FolderId> id;
  };
  std::vector<Folder> folders_;
  std::vector<Item> moves_;
  std::string bytes_;
};

}  // namespace results
