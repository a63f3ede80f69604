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

std::optional<std::size_t> SelectedRow(const QAbstractItemView* view) {
  const QItemSelectionModel* selection = view->selectionModel();
  if (!selection || !selection->hasSelection()) return std::nullopt;
  const QModelIndexList rows = selection->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  return static_cast<std::size_t>(rows.first().row());
}

}  // namespace results
