// The result list as the window shows it: the model's columns and roles,
// ImageList1 and its indexes, the small icons, editing a caption in place,
// the check boxes and the view's settings.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "base/Cp936.h"
#include "results/ui/ImageList.h"
#include "results/ui/ResultModel.h"
#include "results/ui/ResultView.h"
#include "results/ui/ShellIcons.h"
#include "support/ui/Dialogs.h"

using results::FolderRef;
using results::ImageList;
using results::MakeFolder;
using results::ResultModel;
using results::RowBatch;

namespace {

// Rows keep their text in code page 936 while the literals here are UTF-8, so expected values have
// to be converted first. The flag for an inexact conversion is dropped.
std::string Gbk(const std::string& utf8) {
  return cp936::FromDisk(utf8).text;
}

// isFolder defaults to false, so a bare {"a.txt"} in a test is a file.
struct Entry {
  std::string diskName;
  bool isFolder = false;
};

// Each row gets the converted text for display, the untouched bytes of the disk name, and the flag
// that tells whether the conversion was exact. A name that is not valid UTF-8 thus keeps its real
// bytes next to its readable text.
RowBatch Batch(const FolderRef& folder, const std::vector<Entry>& entries) {
  RowBatch b;
  for (const Entry& e : entries) {
    const cp936::Lossy l = cp936::FromDisk(e.diskName);
    b.Add(folder, l.text, e.diskName, l.exact, e.isFolder);
  }
  return b;
}

// The tests fill a real model through AppendRows and read it back as a view would, by index and
// role. The model points to images, so images must stay declared before it: it is then built first
// and destroyed last.
class ResultModelTest : public ::testing::Test {
 protected:
  // Rows get their icons when they are appended, so the theme has to be in place before a test
  // adds the first one.
  void SetUp() override { results::EnsureIconTheme(); }

  QVariant Data(int row, int column, int role = Qt::DisplayRole) const {
    return model.data(model.index(row, column), role);
  }
  // Appends one row and gives its IconIndex.
  int AddOne(const std::string& name, bool isFolder = false) {
    model.AppendRows(Batch(folder, {{name, isFolder}}));
    // The new row is the last one, and UserRole on column 0 gives its index into the image list.
    return Data(model.rowCount() - 1, 0, Qt::UserRole).toInt();
  }

  FolderRef folder = MakeFolder("/data/甲/", Gbk("/data/甲/"));
  ImageList images;
  ResultModel model{&images};
};

TEST_F(ResultModelTest, ColumnsAndTheirHeaders) {
  EXPECT_EQ(model.columnCount(), 4);
  const QStringList expected = {QStringLiteral("文件名"), QStringLiteral("所在路径"),
                                QStringLiteral("修改后名称"), QStringLiteral("状态")};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), expected[c]);
}

TEST_F(ResultModelTest, RowRoles) {
  // The byte FF can never occur in UTF-8, so the second name cannot be converted exactly. The dot
  // after it also ends the hex escape in the literal.
  model.AppendRows(Batch(folder, {{"报告.txt"}, {"b\xFF.dat"}}));
  ASSERT_EQ(model.rowCount(), 2);
  // The new name goes in as code page 936 text, and DisplayRole has to give it back as Unicode.
  model.SetNewName(0, Gbk("新.txt"));
  model.SetStatus(0, results::Status::Ok);

  EXPECT_EQ(Data(0, 0).toString(), QStringLiteral("报告.txt"));
  EXPECT_EQ(Data(0, 0, Qt::EditRole).toString(), QStringLiteral("报告.txt"));
  EXPECT_EQ(Data(0, 1).toString(), QStringLiteral("/data/甲/"));
  EXPECT_EQ(Data(0, 2).toString(), QStringLiteral("新.txt"));
  EXPECT_EQ(Data(0, 3).toString(), QStringLiteral("OK"));
  // A name that is not UTF-8 shows the best text there is.
  EXPECT_EQ(Data(1, 0).toString().toStdU16String(),
            cp936::ToUtf16Lossy(cp936::FromDisk("b\xFF.dat").text).text);
  EXPECT_TRUE(Data(1, 0).toString().startsWith(QStringLiteral("b?")));
  EXPECT_EQ(Data(1, 2).toString(), QString());
  EXPECT_EQ(Data(1, 3).toString(), QString());

  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(Data(r, 0, Qt::CheckStateRole).toInt(), Qt::Checked);
    const int iconIndex = Data(r, 0, Qt::UserRole).toInt();
    // QIcon has no comparison operator; equal cache keys mean that both share the same icon data.
    EXPECT_EQ(Data(r, 0, Qt::DecorationRole).value<QIcon>().cacheKey(), images.Icon(iconIndex).cacheKey());
    EXPECT_TRUE(model.flags(model.index(r, 0)) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(model.flags(model.index(r, 0)) & Qt::ItemIsEditable);
    for (int c = 1; c < 4; ++c) {
      EXPECT_FALSE(Data(r, c, Qt::CheckStateRole).isValid());
      EXPECT_FALSE(Data(r, c, Qt::DecorationRole).isValid());
      // The mask holds both flags, so a single one of them set on columns 1 to 3 fails the test.
      EXPECT_FALSE(model.flags(model.index(r, c)) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable));
    }
  }

  // This is the call a view makes when a check box is clicked. Row 0 must keep its check.
  EXPECT_TRUE(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_FALSE(model.rows().Checked(1));
  EXPECT_TRUE(model.rows().Checked(0));
}

// Every row that gets an icon adds a new image, even when it is the same
// icon; the images share their pixels; a cleared list goes on counting.
TEST_F(ResultModelTest, ImageListIndexesGrowOverTheWholeRun) {
  // Indexes are compared relative to this count, so the test does not rely on where counting
  // starts.
  const int before = images.Count();
  const int first = AddOne("one.txt");
  const int second = AddOne("two.TXT");
  const int folderIcon = AddOne("sub", true);
  EXPECT_EQ(first, before);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(folderIcon, first + 2);
  EXPECT_EQ(images.Count(), before + 3);
  // The suffixes differ in case only, so both rows get the same icon although each has an index of
  // its own.
  EXPECT_EQ(images.Icon(first).cacheKey(), images.Icon(second).cacheKey()) << "one copy of the pixels";
  EXPECT_NE(images.Icon(first).cacheKey(), images.Icon(folderIcon).cacheKey());
  // Three images were added but just two icons differ: the one for txt and the one for folders.
  EXPECT_EQ(images.DistinctCount(), 2);
  EXPECT_FALSE(images.Icon(first).pixmap(ImageList::kImageSize).isNull());

  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(images.Count(), before + 3) << "clearing the list leaves the images";
  // Row numbers start again after Clear, image indexes do not: the single row now in the list has
  // the fourth image.
  EXPECT_EQ(AddOne("three.txt"), before + 3);
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_EQ(images.BkColor(), QColor(255, 251, 240));
}

// A theme without icons: rows stay at IconIndex 0 and show the first image
// of ImageList1, or nothing while it is empty.
TEST_F(ResultModelTest, RowWithoutAnIconShowsTheFirstImage) {
  // The theme belongs to the whole process. It is saved here and put back right after the append,
  // before any assertion can leave the test.
  const QString theme = QIcon::themeName();
  const QString fallback = QIcon::fallbackThemeName();
  QIcon::setThemeName(QStringLiteral("no-such-theme"));
  QIcon::setFallbackThemeName(QStringLiteral("no-such-theme"));
  // A new instance is needed because the shared one may already hold icons found under the real
  // theme.
  results::ShellIcons noIcons;
  ImageList emptyImages;
  ResultModel bare(&emptyImages, nullptr, &noIcons);
  bare.AppendRows(Batch(folder, {{"x.txt"}, {"sub", true}}));
  QIcon::setThemeName(theme);
  QIcon::setFallbackThemeName(fallback);

  EXPECT_EQ(emptyImages.Count(), 0);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(bare.data(bare.index(r, 0), Qt::UserRole).toInt(), 0);
    EXPECT_FALSE(bare.data(bare.index(r, 0), Qt::DecorationRole).isValid());
  }
  // The rows keep index 0, so this first image shows up in them without another append. Row 1, a
  // folder, then shows the icon of a text file.
  ASSERT_GE(emptyImages.Add(results::SharedShellIcons().SmallIcon("a.txt", false)), 0);
  EXPECT_EQ(bare.data(bare.index(1, 0), Qt::DecorationRole).value<QIcon>().cacheKey(),
            emptyImages.Icon(0).cacheKey());
}

TEST_F(ResultModelTest, SmallIconsComeFromTheNameAlone) {
  results::ShellIcons& icons = results::SharedShellIcons();
  // A null icon has cache key 0, so the comparisons with 0 check that an icon was found at all.
  auto key = [&](const char* name, bool isFolder = false) {
    return icons.SmallIcon(name, isFolder).cacheKey();
  };
  // None of these exists on disk.
  EXPECT_NE(key("/nowhere/a.txt"), 0);
  EXPECT_EQ(key("a.txt"), key("B.TxT"));
  // Names without a suffix share one icon.
  EXPECT_EQ(key("Makefile"), key("README"));
  EXPECT_NE(key("folder", true), 0);
  EXPECT_NE(key("folder", true), key("a.txt"));
  EXPECT_EQ(key("x.tar", true), key("folder", true)) << "a folder is a folder whatever its name";
  EXPECT_NE(key("picture.png"), key("a.txt"));
  // The bytes are one three-byte UTF-8 character, so a name outside ASCII must find an icon too.
  EXPECT_NE(key("\xE4\xB8\xAD.txt"), 0);
}

// Each suffix keeps its one icon object, however it is written, while
// hundreds of others come in after it.
TEST_F(ResultModelTest, SmallIconsOfManySuffixes) {
  // A separate instance starts with no suffixes looked up, so the 600 insertions below happen here
  // and not in the shared one.
  results::ShellIcons icons;
  // Addresses are kept, not copies. They must stay valid while the table grows, which storage that
  // moves its elements would break.
  const QIcon* text = &icons.SmallIcon("a.txt", false);
  std::vector<const QIcon*> first;
  for (int i = 0; i < 600; ++i) first.push_back(&icons.SmallIcon("f.s" + std::to_string(i), false));
  // Going backwards asks for the oldest suffixes last, after all the others. The capital S also
  // checks that case is ignored: G.S7 must find the icon of f.s7.
  for (int i = 599; i >= 0; --i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(&icons.SmallIcon("G.S" + std::to_string(i), false), first[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(&icons.SmallIcon("b.TXT", false), text);
  // s1x begins with s1 but is a suffix of its own, so a match on the prefix would be wrong.
  EXPECT_NE(&icons.SmallIcon("f.s1x", false), first[1]);
  EXPECT_EQ(&icons.SmallIcon("noSuffix", false), &icons.SmallIcon("README", false));
}

TEST_F(ResultModelTest, EditingTheCaption) {
  QTableView view;
  results::ConfigureResultView(&view, &model);
  model.AppendRows(Batch(folder, {{"old.txt"}, {"other.txt"}}));
  view.resize(500, 300);
  view.show();
  // Focus, keys and the editor's position need a window that is really shown, so the test stops
  // here without one.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  struct Case {
    QString typed;
    std::string name;  // the row's name afterwards
  };
  // The cases build on each other, as all edit row 0. The last one is refused, so the name from
  // the case before it must still stand.
  const Case cases[] = {
      {QStringLiteral("新名字.txt"), Gbk("新名字.txt")},
      {QStringLiteral("plain.txt"), "plain.txt"},
      {QStringLiteral("smile\U0001F600.txt"), "plain.txt"},  // refused: not in code page 936
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    view.setCurrentIndex(model.index(0, 0));
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_F2);
    // While a caption is being edited the view gives its editor as the index widget, so the same
    // call returns null once the editor has closed.
    auto* editor = qobject_cast<QLineEdit*>(view.indexWidget(model.index(0, 0)));
    ASSERT_NE(editor, nullptr) << "F2 opens the caption for editing";
    // The typed text replaces the selected old name. Inserting it also avoids key events for
    // characters that have no key.
    editor->selectAll();
    editor->insert(c.typed);
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the delegate commits through the event loop
    EXPECT_EQ(view.indexWidget(model.index(0, 0)), nullptr) << "the editor closes";
    // The closed editor is deleted later, and processEvents alone does not run such deletions
    // outside a running event loop. Without this the old editor would still be around in the next
    // round.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(model.rows().Name(0), c.name);
    EXPECT_EQ(model.rows().Name(1), "other.txt");
  }
  // The disk path follows the edited caption, with the folder in its UTF-8 form. No file is
  // involved.
  EXPECT_EQ(model.rows().DiskPath(0), "/data/甲/plain.txt");
  EXPECT_FALSE(model.setData(model.index(0, 1), QStringLiteral("x"), Qt::EditRole)) << "only the caption";
}

TEST_F(ResultModelTest, ViewIsAReportList) {
  QTableView view;
  results::ConfigureResultView(&view, &model);
  model.AppendRows(Batch(folder, {{"a.txt"}, {"b.txt"}, {"c.txt"}}));
  view.resize(500, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  // In the order of the columns: name, path, new name, status.
  const int widths[] = {120, 150, 120, 44};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(view.columnWidth(c), widths[c]);
  EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(view.selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_FALSE(view.verticalHeader()->isVisible());
  EXPECT_EQ(view.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_FALSE(view.showGrid());
  EXPECT_FALSE(view.isSortingEnabled());
  EXPECT_EQ(view.iconSize(), QSize(16, 16));
  EXPECT_EQ(view.palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(view.palette().color(QPalette::Text), QColor(Qt::black));

  // A click on a column header changes nothing.
  QHeaderView* header = view.horizontalHeader();
  // The point lies 10 pixels inside the first header section. In a plain table view such a click
  // selects the column, so the test also checks that no row is selected.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(0) + 10, 5));
  EXPECT_EQ(model.rows().Name(0), "a.txt");
  EXPECT_EQ(results::SelectedRow(&view), std::nullopt);

  // A click on a row selects it whole; a click on its check box toggles it.
  const QRect rowRect = view.visualRect(model.index(1, 2));
  // The click lands in column 2, away from the name, so a selected row proves that selection
  // covers whole rows.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rowRect.center());
  EXPECT_EQ(results::SelectedRow(&view), std::size_t{1});
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(view.selectionModel()->isSelected(model.index(1, c)));

  // The check box has no widget to ask for its position. The style computes it from the same kind
  // of option an item is drawn with.
  QStyleOptionViewItem option;
  option.initFrom(view.viewport());
  option.rect = view.visualRect(model.index(2, 0));
  // The style lays out the check box, icon and text together, so leaving out a feature could shift
  // the rectangle and the click would miss.
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                    QStyleOptionViewItem::HasDecoration;
  option.decorationSize = view.iconSize();
  const QRect check = view.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, check.center());
  // Just row 2 loses its check; row 1, selected by the click before, keeps its own.
  EXPECT_FALSE(model.rows().Checked(2));
  EXPECT_TRUE(model.rows().Checked(1));
  EXPECT_TRUE(model.rows().Checked(0));
}

// Rows appended in sight are drawn; rows appended out of sight extend the
// scroll range so that scrolling reaches them, and are drawn once in sight.
TEST_F(ResultModelTest, ResultViewShowsAppendedRows) {
  results::ResultView view;
  results::ConfigureResultView(&view, &model);
  view.resize(440, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  // Whether anything but background is on screen in the name column of a
  // row: what the window really shows, not a fresh drawing.
  auto onScreen = [&](int row) {
    // grabWindow takes the pixels on the screen, whereas grab() would paint the view anew and hide
    // a missing repaint.
    const QImage image = view.screen()->grabWindow(view.winId()).toImage();
    // Row rectangles are relative to the viewport, which sits below the header inside the view, so
    // they have to be shifted to match the image.
    const QPoint origin = view.viewport()->mapTo(&view, QPoint(0, 0));
    const QRect r = view.visualRect(model.index(row, 0))
                        .intersected(view.viewport()->rect())
                        .translated(origin)
                        .intersected(image.rect());
    // Any pixel that is not white counts as text, which relies on the white base colour of the
    // view. For a row the model does not have, the rectangle is empty and the result is false.
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left() + 40; x <= r.right(); ++x)  // past check box and icon
        if (image.pixelColor(x, y) != QColor(Qt::white)) return true;
    return false;
  };
  // Painting reaches the screen with some delay, so the pixels are polled for up to three seconds.
  auto drawn = [&](int row) { return testing_support::WaitUntil([&] { return onScreen(row); }, 3000); };
  auto append = [&](int from, int count) {
    std::vector<Entry> entries;
    for (int i = from; i < from + count; ++i) entries.push_back({"row" + std::to_string(i) + ".txt"});
    model.AppendRows(Batch(folder, entries));
  };

  append(0, 2);
  EXPECT_TRUE(drawn(1));
  EXPECT_FALSE(onScreen(2));
  append(2, 3);  // in sight
  EXPECT_TRUE(drawn(4));
  append(5, 5000);  // mostly out of sight
  // No events are processed between the two large appends, so the second arrives before the view
  // has had a chance to lay out the first.
  append(5005, 5000);
  QCoreApplication::processEvents();
  EXPECT_TRUE(drawn(5));
  view.scrollToBottom();
  QCoreApplication::processEvents();
  // 5005 + 5000 rows make 10004 the last index. The range must have grown enough for the row to
  // lie fully inside the viewport.
  EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(model.index(10004, 0))));
  EXPECT_TRUE(drawn(10004));

  // After removals the next appends are drawn again.
  model.RemoveFromList(std::nullopt);  // every row is checked
  // Without a selected row the checked ones are removed, and appended rows start out checked, so
  // nothing is left.
  EXPECT_EQ(model.rowCount(), 0);
  append(0, 1);
  EXPECT_TRUE(drawn(0));
}

// Rows appended out of sight leave the scroll bar as a plain table view
// has it (range, page and position, also scrolled part way and at the end),
// and the bar on screen is what a fresh drawing of it shows.
TEST_F(ResultModelTest, ScrollBarFollowsAppendedRows) {
  results::ResultView view;
  // The ordinary view on the same model serves as the reference: both get the same settings, size
  // and rows, so their scroll bars must agree.
  QTableView plain;
  // The cast gives both pointers one type, without which the braced list could not be deduced.
  for (QTableView* v : {static_cast<QTableView*>(&view), &plain}) {
    results::ConfigureResultView(v, &model);
    v->resize(440, 300);
    v->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v));
  }
  // Counts the rows appended so far. It numbers the names and is also the expected row count in
  // the checks below.
  int next = 0;
  auto append = [&](int count) {
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i, ++next) entries.push_back({"row" + std::to_string(next) + ".txt"});
    model.AppendRows(Batch(folder, entries));
    // Layout is delayed until events are handled, so without this wait the bars would be compared
    // before they had followed.
    QTest::qWait(20);  // both views lay out their rows
  };
  auto bar = [](QTableView& v) {
    const QScrollBar* b = v.verticalScrollBar();
    return std::vector<int>{b->minimum(), b->maximum(), b->pageStep(), b->value(), b->isVisible()};
  };
  // Cuts the bar out of the window's pixels on screen and compares it with a fresh drawing. Both
  // are brought to one pixel format first, as images in different formats could differ without any
  // visible difference.
  auto shownAsDrawn = [&] {
    QScrollBar* b = view.verticalScrollBar();
    const QImage window =
        view.screen()->grabWindow(view.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage shown = window.copy(QRect(b->mapTo(&view, QPoint(0, 0)), b->size()));
    return shown == b->grab().toImage().convertToFormat(QImage::Format_RGB32);
  };
  auto scrollBoth = [&](int value) {
    view.verticalScrollBar()->setValue(value);
    plain.verticalScrollBar()->setValue(value);
    QTest::qWait(20);
  };

  append(3);
  EXPECT_EQ(bar(view), bar(plain));
  // Starting from three rows, the sizes lead from a short list to more than ten thousand rows,
  // with single and small appends in between.
  for (int count : {20, 1, 300, 5000, 7, 5000}) {
    SCOPED_TRACE(next);
    append(count);
    EXPECT_EQ(bar(view), bar(plain));
    // The bar counts in rows, so its maximum is the row count less one page: with 23 rows and a
    // page of 9 it would be 14.
    EXPECT_EQ(bar(view)[1], next - bar(view)[2]) << "the range reaches the last rows";
    EXPECT_TRUE(testing_support::WaitUntil(shownAsDrawn, 3000));
  }
  // Now the top row lies in the middle, and appending must extend the range without moving the
  // position away from that of the plain view.
  scrollBoth(4000);
  for (int count : {1, 2000, 3000}) {
    SCOPED_TRACE(next);
    append(count);
    EXPECT_EQ(bar(view), bar(plain));
    EXPECT_TRUE(testing_support::WaitUntil(shownAsDrawn, 3000));
  }
  // The position is the old maximum here. After the append the two views must agree on whether it
  // stays or follows the new end.
  scrollBoth(plain.verticalScrollBar()->maximum());
  append(50);
  EXPECT_EQ(bar(view), bar(plain)) << "at the end";
  EXPECT_TRUE(testing_support::WaitUntil(shownAsDrawn, 3000));
  view.scrollToBottom();
  QCoreApplication::processEvents();
  EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(model.index(next - 1, 0))));
}

// The model's notifications stay consistent through appends, the menu's
// walks and clearing; the view follows them.
TEST_F(ResultModelTest, MenuWalksThroughTheModel) {
  // Attached before the first row exists, so it sees each insertion and removal. In Fatal mode an
  // inconsistent notification ends the program at once.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QTableView view;
  results::ConfigureResultView(&view, &model);
  view.resize(500, 300);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

  std::vector<Entry> entries;
  for (int i = 0; i < 40; ++i) entries.push_back({"r" + std::to_string(i) + ".txt"});
  // The spy has to be connected before the append, or it would miss the signal it counts.
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  model.AppendRows(Batch(folder, entries));
  EXPECT_EQ(inserted.count(), 1) << "one insertion per batch";
  EXPECT_EQ(model.rowCount(), 40);

  // Gives the rows as short text for failure messages: two characters after the r, and a star if
  // checked, so r12.txt becomes "12*".
  auto names = [&] {
    std::string out;
    for (std::size_t i = 0; i < model.rows().size(); ++i) {
      out += std::string(model.rows().Name(i)).substr(1, 2);
      if (model.rows().Checked(i)) out += "*";
      out += " ";
    }
    return out;
  };

  // Selected row alone.
  view.selectionModel()->select(model.index(3, 0),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(model.PopupEnabled(results::SelectedRow(&view)),
            (results::MenuItems{true, true, true, true, true}));
  // All 40 rows are checked, yet a selected row takes precedence and r3 goes alone. r4 then moves
  // up to row 3.
  model.RemoveFromList(results::SelectedRow(&view));
  EXPECT_EQ(model.rowCount(), 39);
  EXPECT_EQ(model.rows().Name(3), "r4.txt");
  // A selection left over would win over the checks in the next removal.
  view.clearSelection();

  // Many scattered checked rows: every other one goes.
  model.InvertChecks();
  // All checks were just inverted to off. Rows 0, 2, up to 38 are now checked, 20 of 39, so 19
  // remain and no two removed rows are neighbours. The old rows 1 and 3, r1 and r4, come first
  // afterwards.
  for (std::size_t i = 0; i < model.rows().size(); i += 2) model.SetChecked(i, true);
  EXPECT_EQ(model.PopupEnabled(results::SelectedRow(&view)),
            (results::MenuItems{false, true, true, true, true}));
  model.RemoveFromList(results::SelectedRow(&view));
  EXPECT_EQ(model.rowCount(), 19);
  EXPECT_EQ(model.rows().Name(0), "r1.txt");
  EXPECT_EQ(model.rows().Name(1), "r4.txt");

  // A few runs: the view keeps its current row.
  model.CheckAll();
  // Inverting right after CheckAll leaves nothing checked, whatever the state was before.
  model.InvertChecks();
  // These are three separate runs: rows 0 and 1, row 7, and row 18, the last one.
  for (std::size_t i : {0u, 1u, 7u, 18u}) model.SetChecked(i, true);
  view.setCurrentIndex(model.index(10, 0));
  // Making a row current also selects it, and then it alone would be removed. Clearing the
  // selection keeps it current.
  view.clearSelection();
  const std::string before = names();
  model.RemoveFromList(std::nullopt);
  EXPECT_EQ(model.rowCount(), 15);
  // Three of the four removed rows lay above row 10, so the same entry is now at row 7.
  EXPECT_EQ(view.currentIndex().row(), 7) << before << "-> " << names();
  QCoreApplication::processEvents();

  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  // An empty list disables all five items again, as a default MenuItems does.
  EXPECT_EQ(model.PopupEnabled(std::nullopt), results::MenuItems{});
}

}  // namespace
