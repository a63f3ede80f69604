// The window: its controls as they start, the panel and help switches, the
// clock, the error box, the start folder and the folder chooser.
#include "support/ui/Window.h"

#include <gtest/gtest.h>

#include <QtTest>
#include <QtWidgets>
#include <ctime>
#include <memory>

#include "app/Main.h"
#include "app/ui/Guard.h"
#include "app/ui/Widgets.h"
#include "base/Clock.h"
#include "base/ConversionError.h"
#include "support/TempTree.h"
#include "support/ui/Dialogs.h"

using testing_support::AnswerMessageBox;
using testing_support::AnswerNextDialog;
using testing_support::SeenDialog;
using testing_support::TempTree;

namespace {

// Adds two things to the shared window fixture: a clock reset after the test and a lookup of
// controls by object name that reports a missing one.
class WindowTest : public testing_support::WindowFixture {
 protected:
  // The clock override is global and would outlive the test that set it. gtest calls TearDown even
  // when an ASSERT ended the body early, so resetting here, before the base class tears down,
  // keeps a fixed time from reaching the next test.
  void TearDown() override {
    fsclock::SetNowForTesting({});
    WindowFixture::TearDown();
  }
  template <class T = QWidget>
  T* find(const char* name) {
    // findChild searches the whole tree below the form and matches both name and type, so a
    // control of another class than T also comes back as null. The failure is recorded but the
    // test goes on, because ASSERT macros cannot be used in a function that returns a value;
    // callers get the null pointer.
    T* w = form->findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
};

// One expected control per row. The last two fields default to true, so a row spells them out only
// when a control starts disabled or hidden.
struct Control {
  const char* name;
  const char* kind;
  const char* in;  // container; nullptr: the window
  // Left, top, width and height, measured from the top left corner of the container named in the
  // row. That container may be any ancestor, not just the direct parent.
  QRect place;
  const char16_t* text;  // nullptr: not checked
  bool enabled = true;
  // Compared with isVisible(), which is also false for a child of a hidden parent. That is why the
  // rows inside sPanel3 are false along with the panel itself.
  bool visible = true;  // with the starting layout
};

// Returns what the user reads on a control, whatever its class. The QAbstractButton case covers
// push, tool, check and radio buttons alike. A kind not listed gives a null string, which compares
// equal to an empty one, so rows of such kinds must leave their text as nullptr.
QString TextOf(QWidget* w) {
  // With an input mask, displayText() keeps the blanks and separators that text() strips. The date
  // fields are expected to show their slashes with spaces between them.
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->displayText();
  if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) return s->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
  return {};
}

TEST_F(WindowTest, EveryControlStartsAsDescribed) {
  // The places fit together: 185 + 3 + 440 gives the width of 628, and 550 + 19 the height of 569.
  // sPanel3 and sPanel6 share one rectangle because only one of them is shown at a time.
  const Control table[] = {
      {"sPanel1", "QFrame", nullptr, {0, 0, 185, 550}, nullptr},
      {"sSplitter1", "QFrame", nullptr, {185, 0, 3, 550}, nullptr},
      {"sPanel2", "QFrame", nullptr, {188, 0, 440, 550}, nullptr},
      {"sStatusBar1", "QFrame", nullptr, {0, 550, 628, 19}, nullptr},
      {"sBevel1", "QFrame", "sPanel1", {1, 1, 183, 162}, nullptr},
      {"sLabel1", "QLabel", "sPanel1", {10, 11, 137, 13}, u"全部或部分文件名："},
      {"sEdit1", "QLineEdit", "sPanel1", {7, 29, 169, 21}, u""},
      {"sLabel2", "QLabel", "sPanel1", {10, 64, 60, 13}, u"搜索位置："},
      {"sEdit2", "QLineEdit", "sPanel1", {7, 83, 142, 21}, nullptr, false},
      {"sSpeedButton1", "QToolButton", "sPanel1", {151, 83, 28, 21}, u""},
      {"sCheckBox1", "QCheckBox", "sPanel1", {6, 108, 97, 19}, u"包含子文件夹"},
      {"sCheckBox2", "QCheckBox", "sPanel1", {6, 129, 85, 19}, u"显示文件夹"},
      {"sButton1", "QPushButton", "sPanel1", {104, 120, 75, 25}, u"搜索"},
      {"sSpeedButton3", "QToolButton", "sPanel1", {141, 147, 19, 13}, u""},
      {"sSpeedButton4", "QToolButton", "sPanel1", {159, 147, 19, 13}, u""},
      {"sSpeedButton2", "QToolButton", "sPanel1", {7, 163, 174, 13}, u""},
      {"sPanel3", "QFrame", "sPanel1", {1, 176, 183, 373}, nullptr, true, false},
      {"sCheckBox3", "QCheckBox", "sPanel3", {6, 8, 97, 19}, u"包含隐藏文件", true, false},
      {"sCheckBox4", "QCheckBox", "sPanel3", {6, 28, 85, 19}, u"区分大小写", true, false},
      {"sRadioGroup1", "QGroupBox", "sPanel3", {1, 49, 181, 112}, u"大小", true, false},
      {"sRadioButton1", "QRadioButton", "sPanel3", {4, 64, 60, 19}, u"不记得", true, false},
      {"sRadioButton2", "QRadioButton", "sPanel3", {4, 82, 101, 19}, u"小 (小于100KB)", true, false},
      {"sRadioButton3", "QRadioButton", "sPanel3", {4, 100, 91, 19}, u"中 (小于1MB)", true, false},
      {"sRadioButton4", "QRadioButton", "sPanel3", {4, 118, 91, 19}, u"大 (大于1MB)", true, false},
      {"sRadioButton5", "QRadioButton", "sPanel3", {4, 136, 94, 19}, u"指定大小(MB)", true, false},
      {"sComboBox1", "QComboBox", "sPanel3", {95, 135, 47, 21}, u"至少", false, false},
      {"sDecimalSpinEdit1", "QAbstractSpinBox", "sPanel3", {142, 135, 37, 21}, u"0", false, false},
      {"sPanel4", "QFrame", "sPanel3", {1, 168, 181, 204}, nullptr, true, false},
      {"sRadioGroup2", "QGroupBox", "sPanel4", {1, 11, 179, 169}, u"修改时间", true, false},
      {"sRadioButton6", "QRadioButton", "sPanel4", {4, 29, 60, 19}, u"不记得", true, false},
      {"sRadioButton7", "QRadioButton", "sPanel4", {4, 47, 84, 19}, u"一个星期内", true, false},
      {"sRadioButton8", "QRadioButton", "sPanel4", {4, 65, 72, 19}, u"一个月内", true, false},
      {"sRadioButton9", "QRadioButton", "sPanel4", {4, 83, 60, 19}, u"一年内", true, false},
      {"sRadioButton10", "QRadioButton", "sPanel4", {4, 101, 72, 19}, u"指定日期", true, false},
      {"sPanel5", "QFrame", "sPanel4", {16, 123, 17, 49}, nullptr, true, false},
      {"sDateEdit1", "QLineEdit", "sPanel4", {40, 124, 137, 21}, u"    /  /  ", false, false},
      {"sDateEdit2", "QLineEdit", "sPanel4", {40, 148, 137, 21}, u"    /  /  ", false, false},
      {"sPanel6", "QFrame", "sPanel1", {1, 176, 183, 373}, nullptr},
      {"sGroupBox1", "QGroupBox", "sPanel6", {1, 0, 181, 323}, u"修改格式"},
      {"sLabel6", "QLabel", "sGroupBox1", {10, 22, 72, 13}, u"设置通配符："},
      {"sEdit3", "QLineEdit", "sGroupBox1", {90, 17, 58, 21}, u"*"},
      {"sSpeedButton5", "QToolButton", "sGroupBox1", {152, 16, 23, 22}, u""},
      {"sRadioGroup3", "QGroupBox", "sGroupBox1", {0, 48, 180, 129}, u"通配符规则"},
      {"sPanel7", "QFrame", "sGroupBox1", {3, 63, 174, 112}, nullptr},
      {"sRadioButton11", "QRadioButton", "sPanel7", {0, 8, 36, 19}, u"从"},
      {"sEdit4", "QLineEdit", "sPanel7", {31, 6, 32, 21}, u"0"},
      {"sEdit5", "QLineEdit", "sPanel7", {79, 6, 29, 21}, u"3"},
      {"sLabel7", "QLabel", "sPanel7", {112, 10, 29, 13}, u"长度"},
      {"sComboBox2", "QComboBox", "sPanel7", {139, 6, 34, 21}, u"1"},
      {"sRadioButton12", "QRadioButton", "sPanel7", {0, 39, 36, 19}, u"从"},
      {"sEdit6", "QLineEdit", "sPanel7", {31, 37, 32, 21}, u"a", false},
      {"sEdit7", "QLineEdit", "sPanel7", {79, 37, 29, 21}, u"z", false},
      {"sEdit8", "QLineEdit", "sPanel7", {4, 86, 167, 21}, u"ABC*cbd"},
      {"sCheckBox5", "QCheckBox", "sGroupBox1", {7, 184, 97, 19}, u"保持原有后缀"},
      {"sMemo2", "QPlainTextEdit", "sGroupBox1", {5, 205, 169, 109}, u"ABC0cbd\n....\n....\nABC3cbd", false},
      {"sButton4", "QPushButton", "sPanel6", {15, 326, 68, 25}, u"Ready"},
      {"sButton3", "QPushButton", "sPanel6", {106, 326, 68, 25}, u"执行"},
      {"sListView1", "QAbstractItemView", "sPanel2", {1, 1, 438, 548}, nullptr},
      {"sPanel8", "QFrame", "sPanel2", {1, 24, 438, 525}, nullptr, true, false},
      {"sMemo1", "QPlainTextEdit", "sPanel8", {1, 8, 436, 516}, nullptr, false, false},
      {"sButton2", "QPushButton", "sPanel8", {167, 266, 75, 25}, u"返回", true, false},
      {"sWebLabel1", "QLabel", "sStatusBar1", {388, 4, 115, 13}, nullptr},
  };
  for (const Control& c : table) {
    // Adds the control's name to failures inside the loop, which would otherwise all point at the
    // same few lines.
    SCOPED_TRACE(c.name);
    QWidget* w = find(c.name);
    // find() has already recorded the failure, so the loop moves on and still checks the remaining
    // rows.
    if (!w) continue;
    // inherits() accepts subclasses, so a row may name a Qt base class such as QAbstractItemView
    // for a more specific widget.
    EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
    QWidget* in = c.in ? find(c.in) : form.get();
    // Stops the test here, since mapTo() below is only valid for a real ancestor.
    ASSERT_TRUE(in && in->isAncestorOf(w));
    // mapTo() adds up the offsets of the parents in between, so a control nested deeper than its
    // named container is still measured from that container.
    EXPECT_EQ(QRect(w->mapTo(in, QPoint(0, 0)), w->size()), c.place);
    if (c.text) {
      EXPECT_EQ(TextOf(w), QString::fromUtf16(c.text));
    }
    EXPECT_EQ(w->isEnabled(), c.enabled);
    EXPECT_EQ(w->isVisible(), c.visible);
  }
  // Check marks, groups and tags.
  EXPECT_FALSE(form->sCheckBox1->isChecked());
  EXPECT_FALSE(form->sCheckBox2->isChecked());
  EXPECT_TRUE(form->sCheckBox5->isChecked());
  EXPECT_TRUE(form->sSpeedButton3->isChecked());
  EXPECT_FALSE(form->sSpeedButton4->isChecked());
  EXPECT_TRUE(form->sRadioButton1->isChecked());
  EXPECT_TRUE(form->sRadioButton6->isChecked());
  EXPECT_TRUE(form->sRadioButton11->isChecked());
  // Both groups of five radio buttons carry tags 1 to 5. For button 5 the formula gives 4 % 5 + 1
  // = 5, and for button 6 it starts again with 5 % 5 + 1 = 1.
  for (int i = 1; i <= 10; ++i) {
    auto* r = find<QRadioButton>(QStringLiteral("sRadioButton%1").arg(i).toLatin1().constData());
    EXPECT_EQ(r->property("tag").toInt(), (i - 1) % 5 + 1) << i;
  }
  // Only five controls have tool tips.
  QStringList tips;
  // findChildren() also returns widgets that are windows of their own, such as popups; comparing
  // window() leaves those out.
  for (QWidget* w : form->findChildren<QWidget*>())
    if (w->window() == form.get() && !w->toolTip().isEmpty()) tips << w->objectName() + ":" + w->toolTip();
  // Sorting makes the comparison independent of the order in which the children were created. The
  // whole list is compared, so an additional tool tip fails as well as a missing one.
  tips.sort();
  EXPECT_EQ(tips,
            (QStringList{"sEdit3:" + QStringLiteral("配合文件名修改规则使用"),
                         "sEdit6:" + QStringLiteral("区分大小写"), "sEdit7:" + QStringLiteral("区分大小写"),
                         "sSpeedButton3:" + QStringLiteral("新记录"),
                         "sSpeedButton4:" + QStringLiteral("追加到记录")}));
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Files Search"));
  EXPECT_EQ(form->size(), QSize(628, 569));
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(WindowTest, TheToggleGroupKeepsOneButtonDown) {
  QTest::mouseClick(form->sSpeedButton3, Qt::LeftButton);
  EXPECT_TRUE(form->sSpeedButton3->isChecked()) << "a click on the button that is down leaves it down";
  QTest::mouseClick(form->sSpeedButton4, Qt::LeftButton);
  EXPECT_TRUE(form->sSpeedButton4->isChecked());
  EXPECT_FALSE(form->sSpeedButton3->isChecked());
}

TEST_F(WindowTest, PanelAndHelpSwitches) {
  QTest::mouseClick(form->sSpeedButton2, Qt::LeftButton);
  EXPECT_TRUE(form->sPanel3->isVisible());
  EXPECT_FALSE(form->sPanel6->isVisible());
  QTest::mouseClick(form->sSpeedButton2, Qt::LeftButton);
  EXPECT_FALSE(form->sPanel3->isVisible());
  EXPECT_TRUE(form->sPanel6->isVisible());

  QTest::mouseClick(form->sSpeedButton5, Qt::LeftButton);
  EXPECT_TRUE(form->sPanel8->isVisible());
  // The help panel starts at y = 24 and the list at y = 1, which leaves 24 - 1 = 23 pixels.
  EXPECT_EQ(form->sListView1->height(), 23) << "only the column headers of the list stay in view";
  QTest::mouseClick(form->sSpeedButton5, Qt::LeftButton);
  EXPECT_FALSE(form->sPanel8->isVisible());
  EXPECT_EQ(form->sListView1->height(), 548);
  // Opens the help once more, because sButton2 sits on the help panel and can only be clicked
  // while that is visible.
  QTest::mouseClick(form->sSpeedButton5, Qt::LeftButton);
  QTest::mouseClick(form->sButton2, Qt::LeftButton);
  EXPECT_FALSE(form->sPanel8->isVisible()) << "返回 hides the help";
}

TEST_F(WindowTest, PanelsFollowTheWindowAndTheSplitter) {
  form->resize(800, 700);
  // Runs the event loop briefly so that pending resize events are handled before the geometry is
  // read.
  QTest::qWait(10);
  // The status bar keeps its 19 pixels, which leaves 700 - 19 = 681 for the panels. sPanel2 takes
  // the added width: 800 - 188 = 612.
  EXPECT_EQ(form->sStatusBar1->geometry(), QRect(0, 681, 800, 19));
  EXPECT_EQ(form->sPanel2->geometry(), QRect(188, 0, 612, 681));
  // 373 for the panel's height plus one pixel below it make 374, so the top moves to 307. At the
  // starting height the same sum gives 550 - 374 = 176.
  EXPECT_EQ(form->sPanel6->geometry(), QRect(1, 681 - 374, 183, 373))
      << "the lower panel keeps to the bottom";
  QTest::mouseClick(form->sSpeedButton5, Qt::LeftButton);
  // The help panel keeps its height of 525 and the frame takes one pixel above and one below, so
  // the list gets 154. At the starting height this is 550 - 2 - 525 = 23.
  EXPECT_EQ(form->sListView1->height(), 681 - 2 - 525) << "a taller window gives the list more room";

  // Mouse positions are relative to the splitter. Going from x = 1 to x = 41 is a drag of 40
  // pixels, so the left panel grows from 185 to 225 and sPanel2 starts after the 3 pixel splitter
  // at 228.
  QTest::mousePress(form->sSplitter1, Qt::LeftButton, {}, QPoint(1, 100));
  QTest::mouseMove(form->sSplitter1, QPoint(41, 100));
  QTest::mouseRelease(form->sSplitter1, Qt::LeftButton, {}, QPoint(41, 100));
  EXPECT_EQ(form->sPanel1->width(), 225);
  EXPECT_EQ(form->sPanel6->width(), 223) << "the lower panel follows the left panel's width";
  EXPECT_EQ(form->sPanel2->x(), 228);
}

TEST_F(WindowTest, HelpTextLineByLine) {
  // split() keeps empty parts by default, so the 13 blank lines at the end count towards the 30.
  const QStringList lines = form->sMemo1->toPlainText().split('\n');
  // Must be fatal, because the checks below index up to lines[29].
  ASSERT_EQ(lines.size(), 30);
  EXPECT_EQ(lines[0], QString(63, ' ') + QStringLiteral("使用说明"));
  EXPECT_EQ(lines[1], QStringLiteral("1：通配符"));
  EXPECT_EQ(lines[7], QStringLiteral("   通配符为:\"（*）\"，"));
  EXPECT_EQ(lines[8], QStringLiteral("   通配符规则为:从'0'到'9'， "));
  // The line break falls inside the word 文件, whose second character opens the next line. The
  // breaks belong to the text itself and are compared as they are.
  EXPECT_EQ(lines[15], QStringLiteral("   如果设置的通配符规则计数大于文件列表计数,这自动截断;如果小于文"));
  EXPECT_EQ(lines[16], QStringLiteral("件列表计数则按规则自动增加或减少."));
  for (int i = 17; i < 30; ++i) EXPECT_TRUE(lines[i].isEmpty()) << i;
}

// Builds a time point from local calendar values, so the clock label should show the same hour in
// whatever time zone the test runs. Month and day count from 1.
std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime() work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST_F(WindowTest, ClockAndCount) {
  auto* p0 = form->sStatusBar1->findChild<QLabel*>("Panel0");
  auto* p1 = form->sStatusBar1->findChild<QLabel*>("Panel1");
  auto* p2 = form->sStatusBar1->findChild<QLabel*>("Panel2");
  ASSERT_TRUE(p0 && p1 && p2);
  // A second form is needed because the fixture's own may already have ticked. No events are
  // processed between its construction and the checks, so its timer cannot fire. The starting
  // count uses a full-width colon, the one written by a tick an ASCII colon.
  TForm1 fresh;  // before any tick
  EXPECT_EQ(fresh.sStatusBar1->findChild<QLabel*>("Panel0")->text(), QStringLiteral("当前"));
  EXPECT_EQ(fresh.sStatusBar1->findChild<QLabel*>("Panel2")->text(), QStringLiteral("Count：0"));

  const QLocale locale;
  const QDate day(2026, 3, 4);
  fsclock::SetNowForTesting([] { return LocalTime(2026, 3, 4, 13, 5, 9); });
  // Calls the timer's handler directly instead of waiting a second for the timer to fire.
  form->Timer1Timer();
  const QString text = p0->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("当前:") + locale.toString(day, QLocale::ShortFormat) + ' '))
      << text.toStdString();
  // The format of the time depends on the locale, so 13:05:09 may also appear as 1:05:09 PM. Only
  // minutes and seconds are checked.
  EXPECT_TRUE(text.contains(QStringLiteral("05:09")) || text.contains(QStringLiteral("5:09")))
      << text.toStdString();
  EXPECT_EQ(p2->text(), QStringLiteral("Count:0"));
  EXPECT_EQ(p1->text(), QString());

  fsclock::SetNowForTesting([] { return LocalTime(2026, 3, 4, 0, 0, 0); });
  form->Timer1Timer();
  // Compares the whole text, so even a trailing space after the date would fail.
  EXPECT_EQ(p0->text(), QStringLiteral("当前:") + locale.toString(day, QLocale::ShortFormat))
      << "the date alone at midnight";
  EXPECT_EQ(form->Timer1->interval(), 1000);
  EXPECT_TRUE(form->Timer1->isActive());
}

TEST_F(WindowTest, ErrorBoxShowsTheMessageAndTheProgramGoesOn) {
  int before = 0, after = 0;
  // The first function opens the box and blocks until it is closed; the button given last is the
  // one that answers it. What the box showed is returned for the checks below.
  const SeenDialog seen = AnswerMessageBox(
      [&] {
        // The exception has to be caught inside Run(), since nothing in this lambda or the test
        // would stop it.
        guard::Run(form.get(), [&] {
          before = 1;
          throw convert::ConversionError::InvalidInteger("x1");
          after = 1;
        });
      },
      QMessageBox::Ok);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, QStringLiteral("'x1' is not a valid integer value."));
  EXPECT_EQ(seen.icon, int(QMessageBox::Critical));
  EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  EXPECT_EQ(seen.buttonTexts, QStringList{QStringLiteral("确定")});
  // completeBaseName() drops only the last suffix, so a program called a.b.exe would give the
  // title a.b.
  EXPECT_EQ(seen.title, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
  EXPECT_EQ(before, 1) << "what the handler changed before stays changed";
  // Still 0, so the handler was abandoned at the throw and not resumed once the box was closed.
  EXPECT_EQ(after, 0);
}

TEST_F(WindowTest, NoticeBoxesSpeakChinese) {
  // The box leaves the window manager room for its title beside its own
  // icon and buttons, however short its text.
  int width = 0, titleWidth = 0;
  // The second function gets the dialog while it is open. The widths have to be taken before the
  // click, which closes the box.
  const SeenDialog seen = AnswerNextDialog(
      [&] { guard::Notice(form.get(), QStringLiteral("问"), QMessageBox::Yes | QMessageBox::No); },
      [&](QWidget* w) {
        width = w->width();
        titleWidth = w->fontMetrics().horizontalAdvance(w->windowTitle());
        static_cast<QMessageBox*>(w)->button(QMessageBox::No)->click();
      });
  // Two lower limits apply together. A title 80 pixels wide needs 80 + 160 = 240, so the fixed
  // minimum decides for shorter titles and the title's width for longer ones.
  EXPECT_GE(width, 240);
  EXPECT_GE(width, titleWidth + 160);
  EXPECT_EQ(seen.title, QStringLiteral("提示"));
  EXPECT_EQ(seen.icon, int(QMessageBox::NoIcon));
  QStringList texts = seen.buttonTexts;
  // The order of buttons in a message box differs between platforms, so the captions are sorted
  // before they are compared.
  texts.sort();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("否"), QStringLiteral("是")}));
}

using testing_support::ChooseSearchFolder;

TEST_F(WindowTest, StartFolderAndChooser) {
  const QString programFolder = QCoreApplication::applicationDirPath() + '/';
  // The search root ends in a slash and is held twice: as UTF-16 text and as bytes in the encoding
  // used for file names.
  EXPECT_EQ(QString::fromStdU16String(form->SearchRoot), programFolder);
  EXPECT_EQ(form->SearchRootDisk, QFile::encodeName(programFolder).toStdString());

  TempTree tree;
  tree.dir("a-folder-with-a-long-name");
  const QString chosen = QString::fromStdString(tree.path("a-folder-with-a-long-name"));
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Where the chooser should open when it has no usable folder to return to: the desktop if that
  // folder exists, otherwise the home folder.
  const QString fallback = QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
  // ChooseSearchFolder returns the folder the chooser opened on, not the one picked. Canonical
  // paths are compared so that links or a trailing slash make no difference. Although SearchRoot
  // already holds the program folder, the first opening uses the fallback.
  EXPECT_EQ(QDir(ChooseSearchFolder(*form, chosen)).canonicalPath(), QDir(fallback).canonicalPath());
  EXPECT_EQ(QString::fromStdU16String(form->SearchRoot), chosen + '/');
  // The field shows just the last part of the path, while SearchRoot keeps all of it.
  EXPECT_EQ(form->sEdit2->text(), QStringLiteral("a-folder-with-a-long-name"));

  // Cancelling changes nothing; the chooser opens on the folder it yielded last.
  EXPECT_EQ(ChooseSearchFolder(*form, QString()), chosen);
  EXPECT_EQ(QString::fromStdU16String(form->SearchRoot), chosen + '/');
  EXPECT_EQ(form->sEdit2->text(), QStringLiteral("a-folder-with-a-long-name"));

  // A remembered folder that is gone is not opened.
  tree.remove("a-folder-with-a-long-name");
  EXPECT_EQ(QDir(ChooseSearchFolder(*form, QString())).canonicalPath(), QDir(fallback).canonicalPath());
  // Cancelling keeps the earlier root even though that folder no longer exists; only the chooser's
  // starting place falls back.
  EXPECT_EQ(QString::fromStdU16String(form->SearchRoot), chosen + '/');
}

TEST_F(WindowTest, EditsTakeOnlyCodePage936) {
  form->sEdit1->setFocus();
  // Key events that carry text stand in for typing, so the characters pass through the field's
  // input handling, which setText() would bypass.
  QTest::sendKeyEvent(QTest::Click, form->sEdit1, Qt::Key_unknown, QStringLiteral("中"), Qt::NoModifier);
  // This character takes four bytes in UTF-8 and two QChars in a QString. The next one fits in a
  // single QChar, so refusing surrogate pairs alone would not pass the test.
  QTest::sendKeyEvent(QTest::Click, form->sEdit1, Qt::Key_unknown, QString::fromUtf8("\xF0\x9F\x98\x80"),
                      Qt::NoModifier);
  QTest::sendKeyEvent(QTest::Click, form->sEdit1, Qt::Key_unknown, QString::fromUtf8("\xEA\xB0\x80"),
                      Qt::NoModifier);
  EXPECT_EQ(form->sEdit1->text(), QStringLiteral("中"));
  // The wildcard holds at most 6 bytes: a Chinese character counts two.
  form->sEdit3->clear();
  // The bytes add up to 2, 4, 5 and 6 after b, so c would be the seventh and is dropped. The field
  // was cleared first because its initial * would take one of the six.
  for (const char16_t* ch : {u"中", u"文", u"a", u"b", u"c"})
    QTest::sendKeyEvent(QTest::Click, form->sEdit3, Qt::Key_unknown, QString::fromUtf16(ch), Qt::NoModifier);
  EXPECT_EQ(form->sEdit3->text(), QStringLiteral("中文ab"));
}

}  // namespace
