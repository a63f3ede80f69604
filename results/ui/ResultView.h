// The view of the result list: a table that looks and behaves like a report
// list. A table view with rows of one fixed height takes a million rows
// without laying them out one by one.
#pragma once

#include <cstddef>
#include <optional>

class QAbstractItemView;
class QTableView;

namespace results {

class ResultModel;

// Shows model in view as the result list: four columns 120, 150, 120 and 44
// pixels wide, a check box per row, whole-row single selection, 16 x 16
// icons, white background with black text, no grid, no row numbers, rows of
// one fixed height, no sorting (a click on a column header does nothing), and
// the caption editable in place (double click, F2, a click on the selected
// row).
void ConfigureResultView(QTableView* view, ResultModel* model);

// The position of the selected (highlighted) row, or nothing.
std::optional<std::size_t> SelectedRow(const QAbstractItemView* view);

}  // namespace results
