#include "results/ui/ResultView.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QTableView>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "results/ui/ImageList.h"
#include "results/ui/ResultModel.h"

namespace results {
namespace {

// Draws the row icons from the finest bitmap the icon has whenever the
// screen's ratio lies between two of its bitmaps (1.5: the 2x bitmap scaled
// down, where the toolkit would scale the 1x one up). Whole ratios pick
// their own bitmap and pass through unchanged.
class SharpIconDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->features & QStyleOptionViewItem::HasDecoration) || option->icon.isNull()) return;
    const qreal ratio = option->widget ? option->widget->devicePixelRatioF() : qApp->devicePixelRatio();
    if (ratio == std::floor(ratio)) return;
    const qint64 key = option->icon.cacheKey();
    auto it = sharp_.constFind(key);
    if (it == sharp_.constEnd()) {
      if (sharp_.size() > 1024) sharp_.clear();  // icons are shared per kind; this stays small
      QIcon sharp;
      sharp.addPixmap(option->icon.pixmap(option->decorationSize, std::ceil(ratio)));
      it = sharp_.insert(key, sharp);
    }
    option->icon = it.value();
  }

 private:
  mutable QHash<qint64, QIcon> sharp_;
};

// A scroll bar that is drawn again only when what it shows changes. Rows
// appended to a long list grow its range many times a second while its
// handle keeps its place and its length (the shortest the style draws), and
// each of those changes would otherwise redraw the whole bar.
class SteadyScrollBar final : public QScrollBar {
 public:
  using QScrollBar::QScrollBar;

 protected:
  void sliderChange(SliderChange change) override {
    if (change != SliderOrientationChange && drawn_) {
      const std::optional<LookKey> now = Look();
      if (now && *now == *drawn_) return;
    }
    QScrollBar::sliderChange(change);
  }

  void paintEvent(QPaintEvent* event) override {
    drawn_ = Look();
    QScrollBar::paintEvent(event);
  }

 private:
  // What the style draws from, but for the range and the position
  // themselves: the places of the bar's parts and whether the position is
  // at either end of the range.
  struct LookKey {
    QRect rect;
    int state = 0;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    qint64 palette = 0;
    std::array<QRect, 8> parts;
    bool atMinimum = false, atMaximum = false, noRange = false;
    bool operator==(const LookKey&) const = default;
  };

  std::optional<LookKey> Look() const {
    // A bar that fades in and out is drawn by its own timing.
    if (style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) return std::nullopt;
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    LookKey key;
    key.rect = option.rect;
    key.state = static_cast<int>(option.state);
    key.direction = option.direction;
    key.palette = option.palette.cacheKey();
    const QStyle::SubControl parts[] = {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine,
                                        QStyle::SC_ScrollBarAddPage, QStyle::SC_ScrollBarSubPage,
                                        QStyle::SC_ScrollBarFirst,   QStyle::SC_ScrollBarLast,
                                        QStyle::SC_ScrollBarSlider,  QStyle::SC_ScrollBarGroove};
    for (std::size_t i = 0; i < key.parts.size(); ++i)
      key.parts[i] = style()->subControlRect(QStyle::CC_ScrollBar, &option, parts[i], this);
    key.atMinimum = option.sliderPosition == option.minimum;
    key.atMaximum = option.sliderPosition == option.maximum;
    key.noRange = option.minimum == option.maximum;
    return key;
  }

  std::optional<LookKey> drawn_;  // as last drawn; none when unknown
};

}  // namespace

void ConfigureResultView(QTableView* view, ResultModel* model) {
  view->setModel(model);
  view->setItemDelegate(new SharpIconDelegate(view));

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

ResultView::ResultView(QWidget* parent) : QTableView(parent) {
  auto* bar = new SteadyScrollBar(Qt::Vertical, this);
  setVerticalScrollBar(bar);
  // The view's own handlers of its scroll bar, which the replaced bar had.
  connect(bar, &QScrollBar::actionTriggered, this, &ResultView::verticalScrollbarAction);
  connect(bar, &QScrollBar::valueChanged, this, &ResultView::verticalScrollbarValueChanged);
}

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
    // The scroll range grows; no visible row changed.
    if (!GrowScrollRange()) updateGeometries();
    return;
  }
  QTableView::doItemsLayout();
}

// The vertical range as the table view works it out when scrolling by rows:
// as many rows fit as whole rows fill the viewport, and the range ends where
// the last ones fill it. The view would also place its row header at the
// current row again, which costs a pass over the positions of all rows;
// rows added at the end move none of them, so that is left out.
bool ResultView::GrowScrollRange() {
  const QHeaderView* rows = verticalHeader();
  QScrollBar* bar = verticalScrollBar();
  const int rowHeight = rows->defaultSectionSize();
  const int count = rows->count();
  if (verticalScrollMode() != ScrollPerItem || !rows->isHidden() || rows->hiddenSectionCount() != 0 ||
      count == 0 || rows->sectionResizeMode(0) != QHeaderView::Fixed || rowHeight <= 0 ||
      sizeAdjustPolicy() != AdjustIgnored || bar->minimum() != 0 || bar->maximum() <= 0 ||
      bar->value() >= bar->maximum())
    return false;
  // Rows that all fit would leave the viewport its largest size, which is
  // never more than the view's own.
  if (static_cast<qint64>(count) * rowHeight <= height()) return false;
  const int inView = std::clamp(viewport()->height() / rowHeight, 1, count);
  if (bar->pageStep() != inView || count - inView < bar->maximum()) return false;
  // The bar is shown already and stays so. Told of the new range, the
  // scroll area would lay out its bars again, and it raises each over the
  // other as it goes, which has both bars and what lies under them drawn
  // again.
  const QSignalBlocker quiet(bar);
  bar->setMaximum(count - inView);
  return true;
}

void ResultView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles) {
  QTableView::dataChanged(topLeft, bottomRight, roles);
  if (!QAccessible::isActive() || topLeft != bottomRight || !roles.contains(Qt::CheckStateRole)) return;
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(this);
  if (!table || !table->tableInterface()) return;
  QAccessibleInterface* cell = table->tableInterface()->cellAt(topLeft.row(), topLeft.column());
  if (!cell) return;
  QAccessible::State changed;
  changed.checked = true;
  QAccessibleStateChangeEvent event(cell, changed);
  QAccessible::updateAccessibility(&event);
}

bool ResultView::event(QEvent* e) {
  // The platform's context-menu event for the menu key arrives at the
  // focused view with the text cursor's place; the menu belongs at the row.
  if (e->type() == QEvent::ContextMenu &&
      static_cast<QContextMenuEvent*>(e)->reason() == QContextMenuEvent::Keyboard) {
    RequestMenuAtCurrentRow();
    e->accept();
    return true;
  }
  return QTableView::event(e);
}

void ResultView::keyPressEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Select:
      if (mods == Qt::NoModifier) {
        if (!e->isAutoRepeat()) ToggleCurrentCheck();
        e->accept();
        return;
      }
      break;
    case Qt::Key_F2:
      if (mods == Qt::NoModifier) {
        EditCurrentCaption(e);
        e->accept();
        return;
      }
      break;
    case Qt::Key_Menu:
      if (mods == Qt::NoModifier || mods == Qt::ShiftModifier) {
        RequestMenuAtCurrentRow();
        e->accept();
        return;
      }
      break;
    case Qt::Key_F10:
      if (mods == Qt::ShiftModifier) {
        RequestMenuAtCurrentRow();
        e->accept();
        return;
      }
      break;
    default:
      break;
  }
  QTableView::keyPressEvent(e);
}

QModelIndex ResultView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  // A table goes to the first or last cell of the row; a list to its first
  // or last row.
  if ((cursorAction == MoveHome || cursorAction == MoveEnd) && model()) {
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    const int column = current.isValid() ? current.column() : 0;
    return model()->index(cursorAction == MoveHome ? 0 : rows - 1, column, rootIndex());
  }
  return QTableView::moveCursor(cursorAction, modifiers);
}

void ResultView::ToggleCurrentCheck() {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  // The row's check box, in whichever column holds it.
  for (int c = 0; c < model()->columnCount(current.parent()); ++c) {
    const QModelIndex box = model()->index(current.row(), c, current.parent());
    const Qt::ItemFlags flags = model()->flags(box);
    if (!(flags & Qt::ItemIsUserCheckable)) continue;
    if (!(flags & Qt::ItemIsEnabled)) return;
    const bool checked = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    model()->setData(box, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    return;
  }
}

void ResultView::EditCurrentCaption(QKeyEvent* e) {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  const QModelIndex caption = model()->index(current.row(), 0, current.parent());
  if (caption != current) selectionModel()->setCurrentIndex(caption, QItemSelectionModel::NoUpdate);
  edit(caption, EditKeyPressed, e);
}

void ResultView::RequestMenuAtCurrentRow() {
  if (QApplication::activePopupWidget()) return;  // a menu is open already
  QPoint at(0, 0);
  const QModelIndex current = currentIndex();
  if (current.isValid()) {
    scrollTo(current);
    at = visualRect(model()->index(current.row(), 0, current.parent())).center();
  }
  const QRect area = viewport()->rect();
  if (area.isEmpty())
    at = QPoint(0, 0);
  else
    at = QPoint(std::clamp(at.x(), area.left(), area.right()), std::clamp(at.y(), area.top(), area.bottom()));
  switch (contextMenuPolicy()) {
    case Qt::CustomContextMenu:
      menuByKeyboard_ = true;
      emit customContextMenuRequested(at);
      menuByKeyboard_ = false;
      break;
    case Qt::DefaultContextMenu: {
      QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at));
      contextMenuEvent(&menu);
      break;
    }
    default:
      break;
  }
}

std::optional<std::size_t> SelectedRow(const QAbstractItemView* view) {
  const QItemSelectionModel* selection = view->selectionModel();
  if (!selection || !selection->hasSelection()) return std::nullopt;
  const QModelIndexList rows = selection->selectedRows();
  if (rows.isEmpty()) return std::nullopt;
  return static_cast<std::size_t>(rows.first().row());
}

}  // namespace results
