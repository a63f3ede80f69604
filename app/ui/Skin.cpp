#include "app/ui/Skin.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace skin {

QFont WindowFont() {
  QFont f;
  f.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                 QStringLiteral("Source Han Sans SC"), QStringLiteral("Droid Sans Fallback"),
                 QStringLiteral("sans-serif")});
  f.setPointSize(8);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

namespace {

// A style sheet stops a window's font from reaching its controls: every
// widget under the sheet keeps the application's font unless a rule names
// one. This rule gives the window's font to the window and everything in it
// (its menus, dialogs and drop-downs included).
QString FontRule() {
  const QFont f = WindowFont();
  QStringList families;
  for (const QString& family : f.families()) families << QLatin1Char('"') + family + QLatin1Char('"');
  return QStringLiteral("* { font-family: %1; font-size: %2pt; }\n")
      .arg(families.join(QStringLiteral(", ")))
      .arg(f.pointSize());
}

QString SkinRules() {
  // Sections of the skin: the window face, the labels in dark grey, inputs
  // black on white, buttons with a blue gradient, and the faces that single
  // controls take (the wide switch bar, the progress-bar face of the apply
  // button, the small face of the help's return button, the web-button face
  // of the sequence panel, the title-bar face of the date labels' panel, the
  // drop-down face around the help text). Every control that takes the
  // focus shows it with a frame of its border's width, so that the focus
  // moves nothing: check boxes and radio buttons keep a clear frame for it.
  return QStringLiteral(R"(
TForm1 { background-color: #dfe8f5; }
QFrame#sPanel1, QFrame#sPanel2, QFrame#sPanel3, QFrame#sPanel4, QFrame#sPanel6, QFrame#sPanel8 {
  background-color: #dfe8f5;
}
QLabel { color: rgb(33, 33, 33); background: transparent; }
QLineEdit, QAbstractSpinBox, QComboBox, QPlainTextEdit, QTableView {
  color: black; background-color: white; border: 1px solid #7f9db9;
  selection-background-color: #2a5ea8; selection-color: white;
}
QLineEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled { background-color: #eef2f8; color: #6d7f99; }
QLineEdit:focus, QAbstractSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus, QTableView:focus {
  border: 1px solid #1c4f9c;
}
QPushButton, QToolButton {
  color: black; border: 1px solid #3f6ca8; border-radius: 3px;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f6f9fe, stop:0.5 #d8e5f6, stop:1 #bcd2ee);
}
QPushButton:hover, QToolButton:hover {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:0.5 #e4eefb, stop:1 #c9ddf6);
}
QPushButton:pressed, QToolButton:pressed, QToolButton:checked {
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #a9c4ea, stop:1 #d4e3f7);
}
QPushButton:focus, QToolButton:focus { border: 1px dotted #0b2f6b; }
QPushButton:disabled, QToolButton:disabled { color: #8a98ad; border-color: #a9b9d0; }
QToolButton#sSpeedButton2 {
  border-radius: 2px;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5d8fd6, stop:1 #234f95);
}
QPushButton#sButton3 {
  color: white; border-color: #1b3f75;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #6da0e6, stop:0.5 #3a6fc0, stop:1 #24569f);
}
QPushButton#sButton3:focus, QToolButton#sSpeedButton2:focus { border: 1px dotted white; }
QPushButton#sButton2 {
  border-radius: 2px;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #eaf1fb, stop:1 #b3cbe9);
}
QFrame#sPanel7 {
  border: 1px solid #9fb8dc; border-radius: 3px;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f4f8fe, stop:1 #dde8f7);
}
QFrame#sPanel5 {
  border: 1px solid #294f8a;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4e7fc6, stop:1 #2a5595);
}
QFrame#sPanel5 QLabel { color: white; }
QPlainTextEdit#sMemo1 {
  color: black; background-color: rgb(205, 240, 247); border: 1px solid #5d87c4;
}
QPlainTextEdit#sMemo1:disabled, QPlainTextEdit#sMemo2:disabled { color: black; }
QGroupBox { color: #143c78; border: 1px solid #9fb8dc; border-radius: 3px; margin-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }
QCheckBox, QRadioButton { color: black; spacing: 3px; border: 1px solid transparent; border-radius: 2px; }
QCheckBox:focus, QRadioButton:focus { border: 1px dotted #0b2f6b; }
QCheckBox::indicator, QRadioButton::indicator { width: 11px; height: 11px; }
QTableView { gridline-color: white; }
QHeaderView::section {
  color: black; padding: 1px 3px; border: 0; border-right: 1px solid #9fb8dc; border-bottom: 1px solid #9fb8dc;
  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f6f9fe, stop:1 #cfdff3);
}
app--StatusBar { background-color: #c9d9ef; }
app--StatusBar QLabel { color: black; border: 1px solid #9fb8dc; }
QLabel#sWebLabel1 { color: blue; border: 0; }
QLabel#sWebLabel1:hover { color: black; }
QToolTip {
  color: black; background-color: rgb(197, 238, 255); border: 1px solid black;
  padding: 2px 4px; font-family: "Tahoma", "WenQuanYi Micro Hei", sans-serif; font-size: 8pt;
}
)");
}

}  // namespace

QString StyleSheet() {
  return FontRule() + SkinRules();
}

void InstallChineseTranslation() {
  static bool installed = false;
  if (installed || !QCoreApplication::instance()) return;
  installed = true;
  auto* t = new QTranslator(QCoreApplication::instance());
  if (t->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(t);
  else
    delete t;
}

}  // namespace skin
