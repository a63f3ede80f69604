// Renders the window at its design size to PNG files, without a display:
// the start layout, the search options shown, and the help shown.
//
//   files-search-screenshot [--out FOLDER] [--scale RATIO]
//
// --scale renders for a screen of that device pixel ratio (1.5, 2, ...):
// the window keeps its design size in logical pixels and the image has
// RATIO times as many pixels each way, drawn at that resolution (text,
// borders and images are sharp, not an enlarged 1x picture). The files then
// end in "@RATIOx".
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Main.h"
#include "app/ui/Widgets.h"

int main(int argc, char** argv) {
  std::string out = ".";
  std::string scale;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
      out = argv[++i];
    else if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
      scale = argv[++i];
  }
  if (!scale.empty()) {
    char* end = nullptr;
    const double ratio = std::strtod(scale.c_str(), &end);
    if (end == scale.c_str() || *end != '\0' || !(ratio >= 1.0 && ratio <= 8.0)) {
      std::fprintf(stderr, "--scale takes a ratio from 1 to 8, such as 1.5 or 2\n");
      return 2;
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!scale.empty()) setenv("QT_SCALE_FACTOR", scale.c_str(), 1);
  QApplication app(argc, argv);
  QDir().mkpath(QString::fromStdString(out));
  TForm1 form;
  form.show();
  QTest::qWait(100);
  const QString suffix =
      scale.empty() ? QString() : QStringLiteral("@%1x").arg(QString::fromStdString(scale));
  auto shoot = [&](const char* name) {
    QTest::qWait(50);
    const QString file =
        QString::fromStdString(out) + QStringLiteral("/%1%2.png").arg(QLatin1String(name), suffix);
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
