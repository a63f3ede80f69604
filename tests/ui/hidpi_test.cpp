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

#include "base/Clock.h"
#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "results/ResultRows.h"
#include "results/ui/ImageList.h"
#include "results/ui/ResultModel.h"

namespace {

std::string gRatio = "2";

class ScaledWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_DOUBLE_EQ(form->devicePixelRatioF(), std::stod(gRatio)) << "the screen reports the ratio";
  }
  void TearDown() override { fsclock::SetNowForTesting({}); }
  std::unique_ptr<TForm1> form;
};

struct Place {
  const char* name;
  const char* in;  // nullptr: the window
  QRect rect;      // an empty size: placed by its caption, only the position is fixed
};

// The design geometry at 96 dots per inch, in logical pixels.
const Place kDesign[] = {
    {"sPanel1", nullptr, {0, 0, 185, 550}},
    {"sSplitter1", nullptr, {185, 0, 3, 550}},
    {"sPanel2", nullptr, {188, 0, 440, 550}},
    {"sStatusBar1", nullptr, {0, 550, 628, 19}},
    {"sBevel1", "sPanel1", {1, 1, 183, 162}},
    {"sLabel1", "sPanel1", {10, 11, 137, 13}},
    {"sEdit1", "sPanel1", {7, 29, 169, 21}},
    {"sLabel2", "sPanel1", {10, 64, 60, 13}},
    {"sEdit2", "sPanel1", {7, 83, 142, 21}},
    {"sSpeedButton1", "sPanel1", {151, 83, 28, 21}},
    {"sCheckBox1", "sPanel1", {6, 108, 97, 19}},
    {"sCheckBox2", "sPanel1", {6, 129, 85, 19}},
    {"sButton1", "sPanel1", {104, 120, 75, 25}},
    {"sSpeedButton3", "sPanel1", {141, 147, 19, 13}},
    {"sSpeedButton4", "sPanel1", {159, 147, 19, 13}},
    {"sSpeedButton2", "sPanel1", {7, 163, 174, 13}},
    {"sPanel3", "sPanel1", {1, 176, 183, 373}},
    {"sCheckBox3", "sPanel3", {6, 8, 97, 19}},
    {"sCheckBox4", "sPanel3", {6, 28, 85, 19}},
    {"sRadioGroup1", "sPanel3", {1, 49, 181, 112}},
    {"sRadioButton1", "sPanel3", {4, 64, 60, 19}},
    {"sRadioButton2", "sPanel3", {4, 82, 101, 19}},
    {"sRadioButton3", "sPanel3", {4, 100, 91, 19}},
    {"sRadioButton4", "sPanel3", {4, 118, 91, 19}},
    {"sRadioButton5", "sPanel3", {4, 136, 94, 19}},
    {"sComboBox1", "sPanel3", {95, 135, 47, 21}},
    {"sDecimalSpinEdit1", "sPanel3", {142, 135, 37, 21}},
    {"sPanel4", "sPanel3", {1, 168, 181, 204}},
    {"sRadioGroup2", "sPanel4", {1, 11, 179, 169}},
    {"sRadioButton6", "sPanel4", {4, 29, 60, 19}},
    {"sRadioButton7", "sPanel4", {4, 47, 84, 19}},
    {"sRadioButton8", "sPanel4", {4, 65, 72, 19}},
    {"sRadioButton9", "sPanel4", {4, 83, 60, 19}},
    {"sRadioButton10", "sPanel4", {4, 101, 72, 19}},
    {"sPanel5", "sPanel4", {16, 123, 17, 49}},
    {"sLabel3", "sPanel5", {3, 4, 0, 0}},
    {"sLabel4", "sPanel5", {2, 29, 0, 0}},
    {"sDateEdit1", "sPanel4", {40, 124, 137, 21}},
    {"sDateEdit2", "sPanel4", {40, 148, 137, 21}},
    {"sPanel6", "sPanel1", {1, 176, 183, 373}},
    {"sGroupBox1", "sPanel6", {1, 0, 181, 323}},
    {"sLabel6", "sGroupBox1", {10, 22, 72, 13}},
    {"sEdit3", "sGroupBox1", {90, 17, 58, 21}},
    {"sSpeedButton5", "sGroupBox1", {152, 16, 23, 22}},
    {"sRadioGroup3", "sGroupBox1", {0, 48, 180, 129}},
    {"sPanel7", "sGroupBox1", {3, 63, 174, 112}},
    {"sRadioButton11", "sPanel7", {0, 8, 36, 19}},
    {"sEdit4", "sPanel7", {31, 6, 32, 21}},
    {"sLabel5", "sPanel7", {65, 10, 0, 0}},
    {"sEdit5", "sPanel7", {79, 6, 29, 21}},
    {"sLabel7", "sPanel7", {112, 10, 29, 13}},
    {"sComboBox2", "sPanel7", {139, 6, 34, 21}},
    {"sRadioButton12", "sPanel7", {0, 39, 36, 19}},
    {"sEdit6", "sPanel7", {31, 37, 32, 21}},
    {"sLabel8", "sPanel7", {65, 41, 0, 0}},
    {"sEdit7", "sPanel7", {79, 37, 29, 21}},
    {"sLabel9", "sPanel7", {3, 69, 0, 0}},
    {"sEdit8", "sPanel7", {4, 86, 167, 21}},
    {"sCheckBox5", "sGroupBox1", {7, 184, 97, 19}},
    {"sMemo2", "sGroupBox1", {5, 205, 169, 109}},
    {"sButton4", "sPanel6", {15, 326, 68, 25}},
    {"sButton3", "sPanel6", {106, 326, 68, 25}},
    {"sListView1", "sPanel2", {1, 1, 438, 548}},
    {"sPanel8", "sPanel2", {1, 24, 438, 525}},
    {"sMemo1", "sPanel8", {1, 8, 436, 516}},
    {"sButton2", "sPanel8", {167, 266, 75, 25}},
    {"sWebLabel1", "sStatusBar1", {388, 4, 115, 13}},
    {"Panel0", "sStatusBar1", {0, 0, 160, 19}},
    {"Panel1", "sStatusBar1", {160, 0, 350, 19}},
    {"Panel2", "sStatusBar1", {510, 0, 80, 19}},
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
  EXPECT_TRUE(Near(QRect(QPoint(0, 0), form->size()), QRect(0, 0, 628, 569), slack))
      << form->size().width() << "x" << form->size().height();
  for (const Place& p : kDesign) {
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
