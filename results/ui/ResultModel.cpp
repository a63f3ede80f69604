/*
 * Presents the row store to Qt views as a flat table and pairs changes to the store with the
 * signals views depend on. Edits from a view enter through setData, which checks the hold flag and
 * passes them to the same setters that other callers use. Appends and removals are bracketed by
 * begin and end calls. The context-menu actions let free functions work on the store and then
 * report the outcome as changed or removed rows.
 */
#include "results/ui/ResultModel.h"

#include <QIcon>
#include <QString>

#include "base/ui/QtText.h"
#include "results/ui/ImageList.h"
#include "results/ui/ShellIcons.h"

namespace results {
namespace {

// Up to this many separate runs of removed rows are handed to the view run by
// run, so that it keeps its current row and scroll position; more runs are
// one reset, since each run costs the view a pass over all its rows.
constexpr std::size_t kMaxRemovalRuns = 8;

int AsInt(std::size_t n) {
  return static_cast<int>(n);
}

}  // namespace

ResultModel::ResultModel(ImageList* images, QObject* parent, ShellIcons* icons)
    : QAbstractTableModel(parent), images_(images), icons_(icons ? icons : &SharedShellIcons()) {}

int ResultModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children: a view may ask with a cell as parent too, and a count other than 0
  // there would make the table look like a tree.
  return parent.isValid() ? 0 : AsInt(rows_.size());
}

int ResultModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= AsInt(rows_.size())) return {};
  const std::size_t row = static_cast<std::size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      switch (index.column()) {
        case kName:
          return qttext::FromText(rows_.Name(row));
        case kFolder:
          return qttext::FromText(rows_.Folder(row).text);
        case kNewName:
          return qttext::FromText(rows_.NewName(row));
        case kStatus:
          return qttext::FromText(StatusText(rows_.GetStatus(row)));
      }
      return {};
    case Qt::CheckStateRole:
      if (index.column() != kName) return {};
      return rows_.Checked(row) ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole: {
      if (index.column() != kName || !images_) return {};
      const QIcon icon = images_->Icon(rows_.IconIndex(row));
      if (icon.isNull()) return {};
      return icon;
    }
    case Qt::UserRole:
      if (index.column() != kName) return {};
      return rows_.IconIndex(row);
  }
  return {};
}

bool ResultModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Held rows are refused here as well as in flags(), so an editor already open when the hold
  // begins cannot commit its text.
  if (held_ || !index.isValid() || index.column() != kName || index.row() >= AsInt(rows_.size()))
    return false;
  const std::size_t row = static_cast<std::size_t>(index.row());
  if (role == Qt::CheckStateRole) {
    SetChecked(row, static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked);
    return true;
  }
  if (role == Qt::EditRole) {
    const std::optional<std::string> text = qttext::ToTextStrict(value.toString());
    if (!text) return false;  // a character code page 936 cannot hold
    return SetName(row, *text);
  }
  return false;
}

Qt::ItemFlags ResultModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == kName && !held_) f |= Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
  return f;
}

void ResultModel::HoldRows(bool held) {
  held_ = held;
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case kName:
      return QStringLiteral("文件名");
    case kFolder:
      return QStringLiteral("所在路径");
    case kNewName:
      return QStringLiteral("修改后名称");
    case kStatus:
      return QStringLiteral("状态");
  }
  return {};
}

int ResultModel::IconIndexFor(const RowBatch::Row& row) {
  if (!images_) return 0;
  // Each successful call adds an image, even for an icon already listed, so calling this twice for
  // a row would use up a second index.
  const int index = images_->Add(icons_->SmallIcon(row.diskName, row.isFolder));
  return index < 0 ? 0 : index;  // no icon, or not added: the row stays at image 0
}

void ResultModel::AppendRows(const RowBatch& batch) {
  // An empty batch would announce a last row before the first: with 10 rows, 10 to 9. A batch of 3
  // announces 10 to 12.
  if (batch.empty()) return;
  const int first = AsInt(rows_.size());
  beginInsertRows(QModelIndex(), first, first + AsInt(batch.size()) - 1);
  rows_.Append(batch, [this](const RowBatch::Row& r) { return IconIndexFor(r); });
  endInsertRows();
}

void ResultModel::Clear() {
  beginResetModel();
  rows_.Clear();
  endResetModel();
}

bool ResultModel::SetName(std::size_t row, std::string_view name) {
  // The signal follows only an accepted name, so a refused edit leaves views as they were and
  // setData passes the false on.
  if (!rows_.SetName(row, name)) return false;
  const QModelIndex i = index(AsInt(row), kName);
  emit dataChanged(i, i, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

void ResultModel::SetNewName(std::size_t row, std::string_view newName) {
  rows_.SetNewName(row, newName);
  const QModelIndex i = index(AsInt(row), kNewName);
  emit dataChanged(i, i, {Qt::DisplayRole, Qt::EditRole});
}

void ResultModel::SetStatus(std::size_t row, Status status) {
  rows_.SetStatus(row, status);
  const QModelIndex i = index(AsInt(row), kStatus);
  emit dataChanged(i, i, {Qt::DisplayRole, Qt::EditRole});
}

void ResultModel::SetChecked(std::size_t row, bool checked) {
  rows_.SetChecked(row, checked);
  const QModelIndex i = index(AsInt(row), kName);
  emit dataChanged(i, i, {Qt::CheckStateRole});
}

void ResultModel::RowsChanged(std::size_t first, std::size_t last, Column column) {
  // The empty check comes first because size() - 1 would wrap around at 0. CheckAll and
  // InvertChecks pass size() as last, one past the end, and rely on the cut below: with 5 rows, 0
  // to 5 becomes 0 to 4.
  if (rows_.empty() || first > last) return;
  if (last >= rows_.size()) last = rows_.size() - 1;
  emit dataChanged(index(AsInt(first), column), index(AsInt(last), column));
}

void ResultModel::RemoveRowsAt(const std::vector<std::size_t>& positions) {
  if (positions.empty()) return;
  // Runs of adjacent positions.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  // Positions 2, 3, 7 become the runs 2-3 and 7-7. Only the last run is compared, so positions
  // must ascend without repeats: a second 3 would open another run 3-3 and take out the row that
  // had moved up there.
  for (std::size_t p : positions) {
    if (!runs.empty() && runs.back().second + 1 == p)
      runs.back().second = p;
    else
      runs.emplace_back(p, p);
    // The ninth run settles on a reset, which works from positions itself, so the runs may stay
    // incomplete.
    if (runs.size() > kMaxRemovalRuns) break;
  }
  if (runs.size() > kMaxRemovalRuns) {
    beginResetModel();
    rows_.RemoveRows(positions);
    endResetModel();
    return;
  }
  // From the last run to the first, so that earlier positions stay valid.
  std::vector<std::size_t> run;
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    // Each run is announced and removed by itself, since the row count must match the announced
    // range by endRemoveRows. With 2-3 and 7-7, row 7 goes first and 2-3 still name the same rows.
    beginRemoveRows(QModelIndex(), AsInt(it->first), AsInt(it->second));
    run.clear();
    for (std::size_t p = it->first; p <= it->second; ++p) run.push_back(p);
    rows_.RemoveRows(run);
    endRemoveRows();
  }
}

MenuItems ResultModel::PopupEnabled(std::optional<std::size_t> selected) const {
  return results::PopupEnabled(rows_, selected);
}

void ResultModel::RemoveFromList(std::optional<std::size_t> selected) {
  RemoveRowsAt(RowsToRemove(rows_, selected));
}

void ResultModel::DeleteFromDisk(std::optional<std::size_t> selected) {
  // DeleteEntries finishes before any removal is announced, and just the positions it returns
  // leave the list.
  RemoveRowsAt(DeleteEntries(rows_, selected));
}

void ResultModel::DeleteFromDisk(std::optional<std::size_t> selected, DeleteFunction del) {
  RemoveRowsAt(DeleteEntries(rows_, selected, del));
}

void ResultModel::CheckAll() {
  results::CheckAll(rows_);
  RowsChanged(0, rows_.size(), kName);
}

void ResultModel::InvertChecks() {
  results::InvertChecks(rows_);
  RowsChanged(0, rows_.size(), kName);
}

}  // namespace results
