// The model behind sListView1: four columns over the row store, the check
// box and icon of each row in column 0, the caption editable in place. Rows
// stay in the order they were added; the model does not sort.
#pragma once

#include <QAbstractTableModel>
#include <QModelIndex>
#include <QVariant>
#include <cstddef>
#include <optional>
#include <vector>

#include "results/ContextMenu.h"
#include "results/ResultRows.h"

class QTableView;

namespace results {

class ImageList;
class ShellIcons;

class ResultModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kName = 0, kFolder = 1, kNewName = 2, kStatus = 3, kColumnCount = 4 };

  // images: ImageList1, which gets one image per row that has an icon;
  // icons: the icon cache (the shared one when null).
  explicit ResultModel(ImageList* images, QObject* parent = nullptr, ShellIcons* icons = nullptr);

  // ---- QAbstractItemModel ----
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // ---- Rows ----
  const RowStore& rows() const { return rows_; }
  ImageList* images() const { return images_; }

  // Appends the batch at the end, in order, with one insertion: every row
  // checked, with empty new name and status, and its small icon added to
  // ImageList1 as a new image (IconIndex 0 when the entry has no icon).
  void AppendRows(const RowBatch& batch);
  // Removes every row; ImageList1 keeps its images.
  void Clear();

  // The user's edit of a caption (code page 936). False, and no change, for
  // a text the row cannot take.
  bool SetName(std::size_t row, std::string_view name);
  void SetNewName(std::size_t row, std::string_view newName);
  void SetStatus(std::size_t row, Status status);
  void SetChecked(std::size_t row, bool checked);
  // For walks over many rows: change the store directly, then tell the view
  // once which rows and column changed.
  RowStore& rowsForUpdate() { return rows_; }
  void RowsChanged(std::size_t first, std::size_t last, Column column);

  // While rows are held, the user can change none of them: no caption is
  // edited in place and no check mark clicked (for a batch that works on
  // them). The calls above still change them.
  void HoldRows(bool held);
  bool rowsHeld() const { return held_; }

  // Removes the rows at the given positions (ascending, each once); the
  // others move up and keep their order.
  void RemoveRowsAt(const std::vector<std::size_t>& positions);

  // ---- Context menu (selected: the highlighted row, or nothing) ----
  MenuItems PopupEnabled(std::optional<std::size_t> selected) const;
  // "从列表中删除".
  void RemoveFromList(std::optional<std::size_t> selected);
  // "从硬盘上删除", after the question was answered yes.
  void DeleteFromDisk(std::optional<std::size_t> selected);
  void DeleteFromDisk(std::optional<std::size_t> selected, DeleteFunction del);
  // "全选" and "反选".
  void CheckAll();
  void InvertChecks();

 private:
  int IconIndexFor(const RowBatch::Row& row);

  RowStore rows_;
  ImageList* images_;
  ShellIcons* icons_;
  bool held_ = false;
};

}  // namespace results
