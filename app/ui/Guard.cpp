#include "app/ui/Guard.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QSpacerItem>
#include <algorithm>

#include "base/ConversionError.h"
#include "base/ui/QtText.h"

namespace guard {
namespace {

// The buttons read Chinese even where the toolkit's own translation is missing.
void NameButtons(QMessageBox& box) {
  const std::pair<QMessageBox::StandardButton, const char16_t*> names[] = {
      {QMessageBox::Ok, u"确定"}, {QMessageBox::Yes, u"是"}, {QMessageBox::No, u"否"}};
  for (const auto& [which, text] : names)
    if (QAbstractButton* b = box.button(which)) b->setText(QString::fromUtf16(text));
}

// A window manager draws the box's title beside its own icon and buttons;
// a box as narrow as its short text leaves it no room for the title. The
// box is made at least as wide as the title with that room around it.
void WideEnoughForTitle(QMessageBox& box) {
  constexpr int kTitleBarRoom = 160;  // icon, minimise, maximise and close buttons, margins
  constexpr int kLeast = 240;
  const int width = std::max(kLeast, box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarRoom);
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                  1, grid->columnCount());
}

void Prepare(QMessageBox& box) {
  NameButtons(box);
  WideEnoughForTitle(box);
}

}  // namespace

QMessageBox::StandardButton Notice(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::Icon icon) {
  QMessageBox box(icon, QStringLiteral("提示"), text, buttons, parent);
  Prepare(box);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void ShowError(QWidget* parent, const QString& message) {
  const QString caption = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  QMessageBox box(QMessageBox::Critical, caption, message + QLatin1Char('.'), QMessageBox::Ok, parent);
  Prepare(box);
  box.exec();
}

QString MessageOf(const std::exception& e) {
  // The program's own errors carry code page 936 text; others come from the
  // standard library in plain ASCII, which reads the same.
  return qttext::FromText(e.what());
}

void Run(QWidget* parent, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ShowError(parent, MessageOf(e));
  } catch (...) {
    ShowError(parent, QStringLiteral("Unknown error"));
  }
}

}  // namespace guard
