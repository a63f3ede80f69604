// The rows of the result list as planning and applying see them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rename/Applying.h"
#include "rename/Planning.h"
#include "results/ResultRows.h"

namespace renaming {

// Puts one results::RowStore behind both row interfaces, so that Plan, Apply and Undo can work on
// the same list. Calls pass straight through to the store, which is held by reference and must
// outlive this object; a single Count answers for both bases. DiskName is const but may need room
// for a converted caption, hence the mutable scratch_: use its view before asking for another
// row's.
class StoreRows final : public PlanRows, public ApplyRows {
 public:
  explicit StoreRows(results::RowStore& rows) : rows_(rows) {}
  std::size_t Count() const override { return rows_.size(); }
  std::string_view Name(std::size_t row) const override { return rows_.Name(row); }
  void SetNewName(std::size_t row, std::string_view newName) override { rows_.SetNewName(row, newName); }
  std::string_view DiskFolder(std::size_t row) const override { return rows_.Folder(row).disk; }
  std::optional<fsys::FolderId> FolderIdentity(std::size_t row) const override {
    return rows_.Folder(row).id;
  }
  std::optional<std::string_view> DiskName(std::size_t row) const override {
    return rows_.DiskName(row, scratch_);
  }
  std::string_view NewName(std::size_t row) const override { return rows_.NewName(row); }
  void SetStatus(std::size_t row, results::Status status) override { rows_.SetStatus(row, status); }

 private:
  results::RowStore& rows_;
  mutable std::string scratch_;  // an edited name's on-disk form, while it is used
};

}  // namespace renaming
