// The view of the result list: a table that looks and behaves like a report
// list. A table view with rows of one fixed height takes a million rows
// without measuring them one by one.
#pragma once

#include <QTableView>
#include <cstddef>
#include <optional>

class QAbstractItemView;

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

// A table view for a list that grows at its end: rows appended below the
// visible part only extend the scroll range, instead of redrawing every
// visible row (a plain table view redraws them for each insertion, which
// costs more than the insertion itself when rows arrive in many small
// batches).
//
// The keys of a report list: the arrow keys, Page Up and Page Down move the
// current row, Home and End go to the first and the last row; Space toggles
// the current row's check box; F2 edits its caption in place; the menu key
// and Shift+F10 ask for the context menu at the current row
// (customContextMenuRequested, in viewport coordinates, as a right click
// does), and so does a context-menu event that the platform makes of the
// menu key. Everything else is the plain table view.
class ResultView : public QTableView {
  Q_OBJECT

 public:
  explicit ResultView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  // True while the context menu is asked for from the keyboard (during
  // customContextMenuRequested).
  bool menuByKeyboard() const { return menuByKeyboard_; }
  void doItemsLayout() override;

 protected:
  // A check mark that changes on one row (Space, a click on the box) is
  // announced to assistive technology as a state change of the row's cell.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;

 private:
  void RowsInserted(const QModelIndex& parent, int first, int last);
  // After rows appended out of sight: the scroll range follows; false when
  // only the full layout of the geometries can tell it.
  bool GrowScrollRange();
  void OtherChange();
  void ToggleCurrentCheck();
  void EditCurrentCaption(QKeyEvent* event);
  void RequestMenuAtCurrentRow();

  // Since the last layout, the only changes were rows appended where they
  // cannot be seen.
  bool menuByKeyboard_ = false;
  bool onlyHiddenAppends_ = false;
  bool otherChange_ = false;
};

}  // namespace results
