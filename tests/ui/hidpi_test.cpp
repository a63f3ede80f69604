// The window on a high-density screen: at a device pixel ratio of 2 (and,
// each in a process of its own, at 1 and 1.5) every control keeps its design
// geometry in logical pixels, every caption fits inside its control in the
// window's CJK font, and the images are drawn from bitmaps at the ratio.
//
// The ratio is fixed before the application starts, so this program has its
// own entry point: "--ratio=R" sets it (2 when not given).
#include <gtest/gtest.h>

#include <QProcess>
#include <QtTest>
#include <QtWidgets>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "app/Main.h"
#include "app/ui/Design.h"
#include "app/ui/Widgets.h"
#include "base/Clock.h"
#include "results/ResultRows.h"
#include "results/ui/ImageList.h"
#include "results/ui/ResultModel.h"
#include "support/ui/Window.h"

namespace {

std::string gRatio = "2";

class ScaledWindow : public testing_support::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_DOUBLE_EQ(form->devicePixelRatioF(), std::stod(gRatio)) << "the screen reports the ratio";
  }
  void TearDown() override {
    fsclock::SetNowForTesting({});
    WindowFixture::TearDown();
  }
};

// On Wayland with a scale factor other than 1 the window comes out one
// logical pixel wider and taller than asked for (628 x 569 gives 629 x 570
// with Qt 6.4 under weston, at 1.5 and at 2 alike: the toolkit rounds the
// window's geometry through device pixels and the compositor's configure
// brings the rounded size back), and the panels that follow the window's
// edges follow it. What a user can rely on there is every place to within
// that pixel; on the other platforms every place is exact.
int Slack() {
  return QGuiApplication::platformName() == QLatin1String("wayland") && std::stod(gRatio) != 1.0 ? 1 : 0;
}

bool Near(const QRect& a, const QRect& b, int slack) {
  return std::abs(a.left() - b.left()) <= slack && std::abs(a.top() - b.top()) <= slack &&
         std::abs(a.width() - b.width()) <= slack && std::abs(a.height() - b.height()) <= slack;
}

TEST_F(ScaledWindow, EveryControlKeepsItsDesignGeometry) {
  const int slack = Slack();
  EXPECT_TRUE(
      Near(QRect(QPoint(0, 0), form->size()), QRect(0, 0, app::kWindowWidth, app::kWindowHeight), slack))
      << form->size().width() << "x" << form->size().height();
  // The design geometry at 96 dots per inch, in logical pixels (an empty
  // size: placed by its caption, only the position is fixed).
  for (const app::Place& design : app::kDesign) {
    const struct {
      const char* name;
      const char* in;
      QRect rect;
    } p = {design.name, design.in, QRect(design.x, design.y, design.w, design.h)};
    SCOPED_TRACE(p.name);
    QWidget* w = form->findChild<QWidget*>(QLatin1String(p.name));
    ASSERT_NE(w, nullptr);
    QWidget* in = p.in ? form->findChild<QWidget*>(QLatin1String(p.in)) : form.get();
    ASSERT_TRUE(in && in->isAncestorOf(w));
    const QRect placed(w->mapTo(in, QPoint(0, 0)), w->size());
    if (p.rect.isEmpty())
      EXPECT_TRUE(Near(QRect(placed.topLeft(), QSize()), QRect(p.rect.topLeft(), QSize()), slack))
          << placed.x() << "," << placed.y();
    else if (slack == 0)
      EXPECT_EQ(placed, p.rect);
    else
      EXPECT_TRUE(Near(placed, p.rect, slack))
          << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
  }
  const int widths[] = {120, 150, 120, 44};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(form->sListView1->columnWidth(c), widths[c]);
}

// The room a control gives its caption, as the style lays it out.
QRect CaptionRoom(QWidget* w) {
  QStyle* style = w->style();
  if (auto* b = qobject_cast<QCheckBox*>(w)) {
    QStyleOptionButton o;
    o.initFrom(b);
    o.text = b->text();
    return style->subElementRect(QStyle::SE_CheckBoxContents, &o, b);
  }
  if (auto* b = qobject_cast<QRadioButton*>(w)) {
    QStyleOptionButton o;
    o.initFrom(b);
    o.text = b->text();
    return style->subElementRect(QStyle::SE_RadioButtonContents, &o, b);
  }
  if (auto* b = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton o;
    o.initFrom(b);
    o.text = b->text();
    return style->subElementRect(QStyle::SE_PushButtonContents, &o, b);
  }
  if (auto* g = qobject_cast<QGroupBox*>(w)) {
    QStyleOptionGroupBox o;
    o.initFrom(g);
    o.text = g->title();
    o.textAlignment = g->alignment();
    o.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    o.lineWidth = 1;
    // The title's place, cut by the frame's own width.
    return style->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, g) & g->rect();
  }
  if (auto* l = qobject_cast<QLabel*>(w)) {
    QRect r = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    int indent = l->indent();
    if (indent < 0 && l->frameWidth() > 0) indent = l->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0) r.setLeft(r.left() + indent);
    return r;
  }
  return {};
}

struct Fit {
  QString control, caption;
  double advance;
  int room;
};

TEST_F(ScaledWindow, EveryCaptionFitsInTheWindowFont) {
  // The widest texts the status panels show: a date and time late in the
  // year, and a count of a million rows.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 28;
  tm.tm_hour = 23;
  tm.tm_min = 58;
  tm.tm_sec = 58;
  tm.tm_isdst = -1;
  const auto late = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  fsclock::SetNowForTesting([late] { return late; });
  form->Timer1Timer();

  std::vector<Fit> fits;
  auto measure = [&](QWidget* w, const QString& control, const QString& caption, QRect room) {
    SCOPED_TRACE(control.toStdString() + " \"" + caption.toStdString() + "\"");
    const QFontInfo info(w->font());
    EXPECT_EQ(w->font().pointSize(), 8) << "the window's font reaches every control";
    EXPECT_EQ(info.family(), QStringLiteral("WenQuanYi Micro Hei")) << "a font with Chinese glyphs";
    const double advance = QFontMetricsF(w->font(), w).horizontalAdvance(caption);
    EXPECT_LE(advance, room.width());
    EXPECT_GE(room.height(), QFontMetrics(w->font(), w).height() - 1) << "the line's height fits as well";
    fits.push_back({control, caption, advance, room.width()});
  };
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (w->window() != form.get() || w->objectName().isEmpty() ||
        w->objectName().startsWith(QLatin1String("qt_")))
      continue;
    QString caption;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) caption = g->title();
    if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
    if (w == form->sStatusBar1->panel(1)) continue;  // a folder of any length, cut as the panel is
    if (caption.isEmpty()) continue;
    measure(w, w->objectName(), caption, CaptionRoom(w));
  }
  measure(form->sButton1, QStringLiteral("sButton1"), QStringLiteral("停止"), CaptionRoom(form->sButton1));
  measure(form->sStatusBar1->panel(2), QStringLiteral("Panel2"), QStringLiteral("Count:1000000"),
          CaptionRoom(form->sStatusBar1->panel(2)));
  QHeaderView* header = form->sListView1->horizontalHeader();
  for (int c = 0; c < 4; ++c) {
    QStyleOptionHeader o;
    o.initFrom(header);
    o.rect = QRect(header->sectionViewportPosition(c), 0, header->sectionSize(c), header->height());
    o.section = c;
    o.text = form->sListView1->model()->headerData(c, Qt::Horizontal).toString();
    measure(header, QStringLiteral("sListView1 column %1").arg(c), o.text,
            header->style()->subElementRect(QStyle::SE_HeaderLabel, &o, header));
  }
  std::printf("caption fit at ratio %s (advance / room, logical pixels):\n", gRatio.c_str());
  for (const Fit& f : fits)
    std::printf("  %-22s %-28s %7.2f / %3d\n", f.control.toUtf8().constData(), f.caption.toUtf8().constData(),
                f.advance, f.room);
}

QSize Largest(const QIcon& icon) {
  QSize largest;
  for (const QSize& s : icon.availableSizes())
    if (s.width() > largest.width()) largest = s;
  return largest;
}

TEST_F(ScaledWindow, ImagesComeFromBitmapsAtTheRatio) {
  const double ratio = std::stod(gRatio);
  // Every image has a bitmap at least as fine as the screen needs.
  const struct {
    const char* what;
    QIcon icon;
    QSize size;  // the image's own size, in logical pixels
  } images[] = {
      {"application icon", QApplication::windowIcon(), {32, 32}},
      {"sAlphaImageList1 0, the blue folder", form->sAlphaImageList1->image(0), {32, 32}},
      {"sAlphaImageList1 1, the grey folder", form->sAlphaImageList1->image(1), {48, 48}},
      {"sAlphaImageList1 2, the question mark", form->sAlphaImageList1->image(2), {32, 32}},
  };
  for (const auto& i : images) {
    SCOPED_TRACE(i.what);
    ASSERT_FALSE(i.icon.isNull());
    EXPECT_GE(Largest(i.icon).width(), std::ceil(i.size.width() * ratio));
  }
  // The buttons draw theirs at full resolution: a pixmap of the shown size
  // times the ratio, scaled down from a finer bitmap, never up.
  for (QToolButton* b : {form->sSpeedButton1, form->sSpeedButton5}) {
    SCOPED_TRACE(b->objectName().toStdString());
    const QPixmap shown = b->icon().pixmap(b->iconSize(), ratio);
    EXPECT_EQ(shown.size(), (QSizeF(b->iconSize()) * ratio).toSize());
    EXPECT_GE(Largest(b->icon()).width(), shown.width());
  }
  // A result row's icon, from the icon theme.
  results::RowBatch batch;
  const results::FolderRef folder = results::MakeFolder("/srv/", "/srv/");
  batch.Add(folder, "notes.txt", "notes.txt", true, false);
  batch.Add(folder, "photos", "photos", true, true);
  form->sListView1Rows->AppendRows(batch);
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    const QIcon icon = form->sListView1Rows->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
    if (icon.isNull()) GTEST_SKIP() << "no icon theme installed";
    EXPECT_GE(Largest(icon).width(), std::ceil(results::ImageList::kImageSize.width() * ratio));
  }
}

// Ratios 1 and 1.5, each in a fresh process of this program.
class OtherRatio : public ::testing::TestWithParam<const char*> {};

TEST_P(OtherRatio, TheSameHolds) {
  QProcess child;
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--ratio=%1").arg(QLatin1String(GetParam())),
               QStringLiteral("--gtest_filter=ScaledWindow.*")});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << output.constData();
  std::printf("%s", output.constData());
}

INSTANTIATE_TEST_SUITE_P(Ratios, OtherRatio, ::testing::Values("1", "1.5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "1" ? std::string("One")
                                                                 : std::string("OneAndAHalf");
                         });

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strncmp(argv[i], "--ratio=", 8)) gRatio = argv[i] + 8;
  qputenv("QT_SCALE_FACTOR", QByteArray::fromStdString(gRatio));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
