// Renders the window at its design size to PNG files, without a display:
// the start layout, the search options shown, the help shown, and the
// window at work ("window"): a generated folder searched, its rows with
// their icons and check marks, a new-name template with its live preview
// and "Ready" pressed, so that the new names show.
//
//   files-search-screenshot [--out FOLDER] [--scale RATIO] [--folder PATH]
//
// The searched folder is made by the project's tree generator at PATH
// (/tmp/示例/照片 unless given, so that no folder of the machine shows; it
// must not exist yet) and removed again, with the parents made for it.
//
// --scale renders for a screen of that device pixel ratio (1.5, 2, ...):
// the window keeps its design size in logical pixels and the image has
// RATIO times as many pixels each way, drawn at that resolution (text,
// borders and images are sharp, not an enlarged 1x picture). The files then
// end in "@RATIOx".
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Cp936.h"
#include "base/Folders.h"
#include "app/Main.h"
#include "base/ui/QtText.h"
#include "app/ui/Widgets.h"
#include "results/ui/ResultModel.h"

namespace {

// Makes folder and the parents it lacks; the topmost one made, "" when the
// folder is there already or cannot be made.
QString MakeFresh(const QString& folder) {
  if (QFileInfo::exists(folder)) {
    std::fprintf(stderr, "%s exists already: remove it or give another --folder\n",
                 folder.toLocal8Bit().constData());
    return {};
  }
  QString top = folder;
  for (QString up = QFileInfo(top).absolutePath(); !QFileInfo::exists(up); up = QFileInfo(up).absolutePath())
    top = up;
  if (!QDir().mkpath(QFileInfo(folder).absolutePath())) return {};
  return top;
}

// The window at work on a generated folder: searched with its sub-folders,
// the rename panel shown with a template and its preview, "Ready" pressed.
template <class Shoot>
bool AtWork(TForm1& form, const std::string& folderText, Shoot shoot) {
  const QString folder = QDir::cleanPath(QString::fromStdString(folderText));
  const QString top = MakeFresh(folder);
  if (top.isEmpty()) return false;
  QProcess make;
  make.start(QStringLiteral(FS_MAKE_TREE), {folder, QStringLiteral("120"), QStringLiteral("4")});
  const bool made =
      make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0;
  bool ok = made;
  if (!made) std::fprintf(stderr, "cannot generate the folder with %s\n", FS_MAKE_TREE);
  if (ok) {
    // As the folder chooser sets it.
    const std::string disk = QFile::encodeName(folder).toStdString();
    const folders::NormalisedFolder n = folders::NormaliseFolder(cp936::FromDisk(disk).text);
    form.SearchRoot = n.folder;
    form.SearchRootDisk = disk + "/";
    form.sEdit2->setText(qttext::FromUtf16(n.displayName));
    form.sCheckBox1->setChecked(true);
    form.sButton1->click();
    QElapsedTimer t;
    t.start();
    while (!(form.sButton1->text() == QStringLiteral("搜索") && form.sButton1->isEnabled()) &&
           t.elapsed() < 30000)
      QTest::qWait(20);
    ok = form.sListView1Rows->rowCount() > 0;
    if (!ok) std::fprintf(stderr, "the search listed nothing\n");
  }
  if (ok) {
    QTest::qWait(1100);  // the clock and the count in the status bar
    form.sEdit8->setText(QStringLiteral("旅行照片_*"));
    form.sEdit4->setText(QStringLiteral("1"));
    form.sEdit5->setText(QString::number(form.sListView1Rows->rowCount()));
    form.sComboBox2->setCurrentIndex(2);
    form.sCheckBox5->setChecked(true);
    form.guize();
    form.sButton4->click();
    shoot("window");
  }
  QDir(top).removeRecursively();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out = ".";
  std::string scale;
  std::string folder = "/tmp/示例/照片";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--out") && i + 1 < argc)
      out = argv[++i];
    else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
      folder = argv[++i];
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
  form.sSpeedButton5->click();
  return AtWork(form, folder, shoot) ? 0 : 1;
}
