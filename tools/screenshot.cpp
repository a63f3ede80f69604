// Renders the window at its design size to PNG files, without a display:
// the start layout, the search options shown, and the help shown.
//
//   files-search-screenshot [--out FOLDER] [--scale RATIO]
#include "app/Main.h"
#include "app/ui/Widgets.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string out = ".";
  std::string scale;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
      out = argv[++i];
    else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
      scale = argv[++i];
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!scale.empty()) setenv("QT_SCALE_FACTOR", scale.c_str(), 1);
  QApplication app(argc, argv);
  QDir().mkpath(QString::fromStdString(out));
  TForm1 form;
  form.show();
  QTest::qWait(100);
  const QString suffix = scale.empty() ? QString() : QStringLiteral("@%1x").arg(QString::fromStdString(scale));
  auto shoot = [&](const char* name) {
    QTest::qWait(50);
    const QString file = QString::fromStdString(out) + QStringLiteral("/%1%2.png").arg(QLatin1String(name), suffix);
    if (!form.grab().save(file)) {
      std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
      std::exit(1);
    }
    std::printf("%s\n", file.toLocal8Bit().constData());
  };
  shoot("window-start");
  form.sSpeedButton2->click();
  shoot("window-search-options");
  form.sSpeedButton2->click();
  form.sSpeedButton5->click();
  shoot("window-help");
  return 0;
}
