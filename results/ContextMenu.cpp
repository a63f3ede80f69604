/*
 * Works out which rows a menu action applies to and carries the action out on the RowStore.
 * RowsToRemove picks the positions: RemoveFromList drops them directly, while DeleteEntries hands
 * them to DeleteSteps and collects those whose step gave Status::Ok, for DeleteFromDisk to remove.
 * The store is only read while steps run, so positions stay valid until that one removal.
 */
#include "results/ContextMenu.h"

#include <utility>

#include "base/FileSystem.h"

namespace results {
namespace {

// A position past the end counts as no selection, so callers fall back to the checked rows. With 3
// rows, 2 is valid and 3 is not.
bool Valid(const RowStore& rows, std::optional<std::size_t> selected) {
  return selected && *selected < rows.size();
}

bool DeleteFromFileSystem(const fsys::DirHandle& folder, const std::string& name) {
  return fsys::DeleteFileAt(folder, name);
}

}  // namespace

MenuItems PopupEnabled(std::size_t rowCount, bool hasSelection, bool anyChecked) {
  MenuItems m;
  if (rowCount == 0) return m;
  if (hasSelection) return {true, true, true, true, true};
  m.checkAll = m.invertChecks = true;
  m.removeFromList = m.deleteFromDisk = anyChecked;
  return m;
}

MenuItems PopupEnabled(const RowStore& rows, std::optional<std::size_t> selected) {
  const bool hasSelection = Valid(rows, selected);
  bool anyChecked = false;
  // With a valid selection every item is enabled whatever is checked, so the scan is skipped.
  if (!rows.empty() && !hasSelection)
    for (std::size_t i = 0; i < rows.size() && !anyChecked; ++i) anyChecked = rows.Checked(i);
  return PopupEnabled(rows.size(), hasSelection, anyChecked);
}

std::vector<std::size_t> RowsToRemove(const RowStore& rows, std::optional<std::size_t> selected) {
  if (Valid(rows, selected)) return {*selected};
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows.Checked(i)) out.push_back(i);
  return out;
}

void RemoveFromList(RowStore& rows, std::optional<std::size_t> selected) {
  rows.RemoveRows(RowsToRemove(rows, selected));
}

DeleteSteps::DeleteSteps(const RowStore& rows, std::vector<std::size_t> positions, DeleteFunction del)
    : rows_(rows), positions_(std::move(positions)), del_(del) {}

DeleteSteps::DeleteSteps(const RowStore& rows, std::vector<std::size_t> positions)
    : DeleteSteps(rows, std::move(positions), DeleteFromFileSystem) {}

Status DeleteSteps::Run(std::size_t i) {
  // i counts steps, not rows: with positions {2, 5}, step 1 acts on row 5.
  const std::size_t row = positions_[i];
  const std::optional<std::string> name = rows_.DiskName(row);
  if (!name) return Status::Error;
  const FolderInfo& f = rows_.Folder(row);
  const fsys::DirHandle* folder = folders_.Enter(f.disk, f.id);
  // A null folder short-circuits, so del_ is not called without a handle.
  return folder && del_(*folder, *name) ? Status::Ok : Status::Error;
}

std::vector<std::size_t> DeleteEntries(const RowStore& rows, std::optional<std::size_t> selected,
                                       DeleteFunction del) {
  // The rows that go are the rows that would be removed from the list.
  DeleteSteps steps(rows, RowsToRemove(rows, selected), del);
  std::vector<std::size_t> gone;
  RunInOrder(steps, [&](std::size_t i, Status s) {
    // Turns the step index back into a row position, which is what RemoveRows expects.
    if (s == Status::Ok) gone.push_back(steps.positions()[i]);
  });
  return gone;
}

std::vector<std::size_t> DeleteEntries(const RowStore& rows, std::optional<std::size_t> selected) {
  return DeleteEntries(rows, selected, DeleteFromFileSystem);
}

void DeleteFromDisk(RowStore& rows, std::optional<std::size_t> selected, DeleteFunction del) {
  // The deletions finish before RemoveRows starts, so no row moves up while later positions are
  // still to be used.
  rows.RemoveRows(DeleteEntries(rows, selected, del));
}

void DeleteFromDisk(RowStore& rows, std::optional<std::size_t> selected) {
  DeleteFromDisk(rows, selected, DeleteFromFileSystem);
}

void CheckAll(RowStore& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!rows.Checked(i)) rows.SetChecked(i, true);
}

void InvertChecks(RowStore& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) rows.SetChecked(i, !rows.Checked(i));
}

}  // namespace results
