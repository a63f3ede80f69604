// The walks of the result list's context menu over the rows, without any
// widget: which items are enabled, removing rows from the list, deleting
// entries from disk, checking all rows and inverting the check marks.
//
// "selected" is the position of the highlighted row, or nothing. A removal or
// deletion acts on the selected row alone when there is one, else on the
// checked rows. The confirmation question is the window's business: these
// functions run once it has been answered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/FileSystem.h"
#include "results/BatchJob.h"
#include "results/BatchRun.h"
#include "results/ResultRows.h"

namespace results {

// Enabled state of the menu's actions, in the order of their items N1 to N5.
struct MenuItems {
  bool showInFileManager = false;  // N1 "打开所在位置"
  bool removeFromList = false;     // N2 "从列表中删除"
  bool deleteFromDisk = false;     // N3 "从硬盘上删除"
  bool checkAll = false;           // N4 "全选"
  bool invertChecks = false;       // N5 "反选"
  friend bool operator==(const MenuItems&, const MenuItems&) = default;
};

// No rows: all off. A selected row: all on. Otherwise N4 and N5 on, and N2 and
// N3 as well when some row is checked; N1 off.
MenuItems PopupEnabled(std::size_t rowCount, bool hasSelection, bool anyChecked);
// The same over the rows; the scan for a checked row stops at the first one.
MenuItems PopupEnabled(const RowStore& rows, std::optional<std::size_t> selected);

// The rows that "从列表中删除" removes, ascending: the selected row alone, or
// else every checked row.
std::vector<std::size_t> RowsToRemove(const RowStore& rows, std::optional<std::size_t> selected);
// Removes them, in one pass; the other rows keep their order. No file is
// touched.
void RemoveFromList(RowStore& rows, std::optional<std::size_t> selected);

// Deletes the file `name` of the folder behind a handle for good; success or
// failure only.
using DeleteFunction = bool (*)(const fsys::DirHandle& folder, const std::string& name);

// "从硬盘上删除" as the steps of a batch: step i deletes the entry of the
// row at positions[i] (ascending) as DeleteEntries does (in the row's
// verified folder, consecutive rows of one folder sharing its handle):
// Status::Ok when it is gone, else Status::Error. The rows are only read;
// removing the rows whose step gave Ok is for the window. The rows must
// outlive the steps and stay as they are while they run.
class DeleteSteps final : public BatchSteps {
 public:
  DeleteSteps(const RowStore& rows, std::vector<std::size_t> positions, DeleteFunction del);
  DeleteSteps(const RowStore& rows, std::vector<std::size_t> positions);
  const std::vector<std::size_t>& positions() const { return positions_; }
  std::size_t Count() const override { return positions_.size(); }
  Status Run(std::size_t i) override;
  FolderRef Where(std::size_t i) const override { return rows_.FolderOf(positions_[i]); }

 private:
  const RowStore& rows_;
  std::vector<std::size_t> positions_;
  DeleteFunction del_;
  fsys::FolderRun folders_;
};

// "从硬盘上删除" as a job: its steps write no status; the rows whose entry is
// gone leave the list at its end.
class DeleteJob final : public BatchJob {
 public:
  DeleteJob(const RowStore& rows, std::vector<std::size_t> positions) : steps_(rows, std::move(positions)) {}
  std::string_view Verb() const override { return "\xC9\xBE\xB3\xFD"; }  // "删除"
  BatchSteps& Steps() override { return steps_; }
  std::vector<std::size_t> Finish(RowStore&) override { return std::move(deleted_); }

 protected:
  std::optional<std::size_t> RowOf(std::size_t) const override { return std::nullopt; }
  void Gave(std::size_t step, Status status) override {
    if (status == Status::Ok) deleted_.push_back(steps_.positions()[step]);
  }

 private:
  DeleteSteps steps_;
  std::vector<std::size_t> deleted_;  // ascending, as the steps go
};

// "从硬盘上删除" without removing: deletes the exact entry of the selected
// row, or else of every checked row in list order, and returns the
// positions (ascending) whose deletion succeeded. The entry is deleted by its
// name inside the very folder the row was listed in: the folder is opened
// from its path and checked against its recorded identity (consecutive rows
// of one folder share the handle); a folder that cannot be opened or is
// another folder now fails the row without a call, as does a row without an
// exact name (an edited name with no on-disk form).
// Removing the returned rows afterwards is the same as removing each row at
// once after its deletion, in the walk that stays at a position after a
// removal.
std::vector<std::size_t> DeleteEntries(const RowStore& rows, std::optional<std::size_t> selected,
                                       DeleteFunction del);
std::vector<std::size_t> DeleteEntries(const RowStore& rows, std::optional<std::size_t> selected);
// Deletes and removes the rows whose entry is gone; failed rows stay as they
// were, still checked.
void DeleteFromDisk(RowStore& rows, std::optional<std::size_t> selected);
void DeleteFromDisk(RowStore& rows, std::optional<std::size_t> selected, DeleteFunction del);

// "全选": every row checked.
void CheckAll(RowStore& rows);
// "反选": every row's check mark inverted.
void InvertChecks(RowStore& rows);

}  // namespace results
