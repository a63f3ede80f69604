// The window's one look: a sapphire-blue skin drawn with a style sheet, the
// sans-serif font with Chinese glyphs at 8 points, and the tool tips' style.
#pragma once

#include <QFont>
#include <QString>

namespace skin {

QFont WindowFont();
QString StyleSheet();

// Loads the toolkit's own Chinese translation once per application, so that
// its dialogs speak the window's language.
void InstallChineseTranslation();

}  // namespace skin
