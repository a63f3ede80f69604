#include "results/ui/ResultView.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>
#include <QTableView>
#include <algorithm>

#include "results/ui/ImageList.h"
#include "results/ui/ResultModel.h"

namespace results {

void ConfigureResultView(QTableView* view, ResultModel* model) {
  view->setModel(model);

  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::SelectedClicked);
  view->setSortingEnabled(false);
  view->setShowGrid(false);
  view->setWordWrap(false);
  view->setTextElideMode(Qt::ElideRight);
  view->setIconSize(ImageList::kImageSize);
  view->setAlternatingRowColors(false);
  view->setTabKeyNavigation(false);
  view->setCornerButtonEnabled(false);

  QPalette p = view->palette();
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(g, QPalette::Base, Qt::white);
    p.setColor(g, QPalette::Window, Qt::white);
    p.setColor(g, QPalette::Text, Qt::black);
  }
  view->setPalette(p);

  // Rows of one fixed height: the view never measures a row.
  QHeaderView* rowsHeader = view->verticalHeader();
  rowsHeader->hide();
  rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
  rowsHeader->setMinimumSectionSize(1);
  const int rowHeight = std::max(ImageList::kImageSize.height() + 2, QFontMetrics(view->font()).height() + 4);
  rowsHeader->setDefaultSectionSize(rowHeight);

  QHeaderView* columns = view->horizontalHeader();
  columns->setSectionsClickable(false);
  columns->setSortIndicatorShown(false);
  columns->setHighlightSections(false);
  columns->setStretchLastSection(false);
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  const int widths[] = {120, 150, 120, 44};
  for (int c = 0; c < 4; ++c) view->setColumnWidth(c, widths[c]);
}

ResultView::ResultView(QWidget* parent) : QTableView(parent) {}

void ResultView::setModel(QAbstractItemModel* newModel) {
  if (QAbstractItemModel* old = model()) disconnect(old, nullptr, this, nullptr);
  QTableView::setModel(newModel);
  onlyHiddenAppends_ = otherChange_ = false;
  if (!newModel) return;
  connect(newModel, &QAbstractItemModel::rowsInserted, this, &ResultView::RowsInserted);
  connect(newModel, &QAbstractItemModel::rowsRemoved, this, &ResultView::OtherChange);
  connect(newModel, &QAbstractItemModel::rowsMoved, this, &ResultView::OtherChange);
  connect(newModel, &QAbstractItemModel::columnsInserted, this, &ResultView::OtherChange);
  connect(newModel, &QAbstractItemModel::columnsRemoved, this, &ResultView::OtherChange);
  connect(newModel, &QAbstractItemModel::columnsMoved, this, &ResultView::OtherChange);
  connect(newModel, &QAbstractItemModel::modelReset, this, &ResultView::OtherChange);
  connect(newModel, &QAbstractItemModel::layoutChanged, this, &ResultView::OtherChange);
}

void ResultView::RowsInserted(const QModelIndex& parent, int first, int) {
  if (otherChange_) return;
  // Rows of one fixed height (as ConfigureResultView sets up): the rows in
  // sight follow from the scroll offset alone, without asking the header to
  // add up a million row heights.
  const QHeaderView* rows = verticalHeader();
  const bool fixed = rows->count() > 0 && rows->sectionResizeMode(0) == QHeaderView::Fixed;
  const int rowHeight = rows->defaultSectionSize();
  bool hidden = false;
  if (!parent.isValid() && fixed && rowHeight > 0 && first > 0) {
    const int lastShown = (rows->offset() + viewport()->height()) / rowHeight + 1;
    hidden = first > lastShown;
  }
  if (hidden)
    onlyHiddenAppends_ = true;
  else
    OtherChange();
}

void ResultView::OtherChange() {
  otherChange_ = true;
  onlyHiddenAppends_ = false;
}

void ResultView::doItemsLayout() {
  const bool hiddenOnly = onlyHiddenAppends_ && !otherChange_;
  onlyHiddenAppends_ = otherChange_ = false;
  if (hiddenOnly) {
    updateGeometries();  // the scroll range grows; no visible row changed
    return;
  }
  QTableView::doItemsLayout();
}

std::optional<std::size_t> SelectedRow(const QAbstractItemView* view) {
  const QItemSelectionModel* selection = view->selectionModel();
  if (!selection || !selection->hasSelection()) return std::nullopt;
  const QModelIndexList rows = selection->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  return static_cast<std::size_t>(rows.first().row());
}

}  // namespace results
