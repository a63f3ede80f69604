// The rows of the result list as planning sees them.
#pragma once

#include <string_view>

#include "rename/Planning.h"
#include "results/ResultRows.h"

namespace renaming {

class StoreRows final : public PlanRows {
 public:
  explicit StoreRows(results::RowStore& rows) : rows_(rows) {}
  std::size_t Count() const override { return rows_.size(); }
  std::string_view Name(std::size_t row) const override { return rows_.Name(row); }
  void SetNewName(std::size_t row, std::string_view newName) override { rows_.SetNewName(row, newName); }

 private:
  results::RowStore& rows_;
};

}  // namespace renaming
