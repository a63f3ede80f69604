// The status bar of the real window as it is on screen: the panels' texts on
// the bar's own colour inside their borders, also after a text is replaced
// by a shorter one.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/Main.h"
#include "app/ui/Widgets.h"
#include "support/ui/Dialogs.h"
#include "support/ui/Window.h"

namespace {

using testing_support::WaitUntil;

class StatusBarTest : public testing_support::WindowFixture {
 protected:
  QImage Shown() const {
    return form->screen()->grabWindow(form->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  QRgb At(const QImage& image, const QWidget* w, int x, int y) const {
    return image.pixel(w->mapTo(form.get(), QPoint(x, y)));
  }
  // The pixels of the panel's inside from column `left` up to `right` that
  // differ from `colour`.
  int Others(const QImage& image, const QLabel* panel, int left, int right, QRgb colour) const {
    int n = 0;
    for (int y = 2; y < panel->height() - 2; ++y)
      for (int x = left; x < right; ++x)
        if (At(image, panel, x, y) != colour) ++n;
    return n;
  }
};

TEST_F(StatusBarTest, PanelsShowTheirTextsOnTheBarsColour) {
  form->Timer1->stop();  // the clock writes panels 0 and 2 every second
  app::StatusBar* bar = form->sStatusBar1;
  const QImage start = Shown();
  const QRgb barColour = At(start, bar, bar->width() - 3, bar->height() / 2);  // beside the panels
  const QRgb border = At(start, bar->panel(0), 0, bar->height() / 2);
  EXPECT_NE(border, barColour);
  for (int i = 1; i < 3; ++i) EXPECT_EQ(At(start, bar->panel(i), 0, bar->height() / 2), border) << i;

  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    QLabel* panel = bar->panel(i);
    // Up to the link that lies over the middle panel.
    const int right = i == 1 ? form->sWebLabel1->x() - panel->x() - 2 : panel->width() - 2;
    const int pastShortText = 16;
    panel->setText(QString(80, QLatin1Char('W')));
    EXPECT_TRUE(WaitUntil([&] { return Others(Shown(), panel, pastShortText, right, barColour) > 50; }))
        << "the long text is shown";
    panel->setText(QStringLiteral("x"));
    EXPECT_TRUE(WaitUntil([&] {
      const QImage shown = Shown();
      return Others(shown, panel, pastShortText, right, barColour) == 0 &&
             Others(shown, panel, 2, pastShortText, barColour) > 0;
    })) << "nothing is left of the long text";
    const QImage shown = Shown();
    EXPECT_EQ(At(shown, panel, 0, panel->height() / 2), border);
    EXPECT_EQ(At(shown, panel, panel->width() - 1, panel->height() / 2), border);
  }
}

}  // namespace
