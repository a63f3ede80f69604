// The window's design geometry at 96 dots per inch, in logical pixels: the
// place of every control in the control that holds it. The window builds
// itself from it; the panels that follow the window's edges keep their
// design distance to them when it is resized.
#pragma once

#include <cstdlib>
#include <string_view>

namespace app {

// Keeps the layout as one constant table that is looked up by name. Each row gives a control's
// rectangle relative to the control named in its `in` field, so a position in the window is the
// sum of the offsets up that chain. Design() scans the table and hands back a reference to the
// matching row. Nothing here is changed at run time, so lookups need no set-up and can come in any
// order.
struct Place {
  const char* name;
  const char* in;  // nullptr: the window
  // Measured from the holder's top left corner. sEdit4 at 31, 6 lies in sPanel7 (3, 63),
  // sGroupBox1 (1, 0), sPanel6 (1, 176) and sPanel1 (0, 0), which puts it at 36, 245 in the
  // window.
  int x, y;
  int w, h;  // w 0: as wide as its caption
};

// Equals the left panel, splitter and right panel side by side: 185 + 3 + 440.
inline constexpr int kWindowWidth = 628;
// Equals the panels' height plus the status bar below them: 550 + 19.
inline constexpr int kWindowHeight = 569;

// A holder's row stands before the rows that name it. Rectangles may overlap on purpose: sPanel3
// and sPanel6 share one place, and radio buttons lie over their group frame as its siblings, so
// their offsets count from the panel, not the frame.
inline constexpr Place kDesign[] = {
    {"sPanel1", nullptr, 0, 0, 185, 550},
    {"sSplitter1", nullptr, 185, 0, 3, 550},
    {"sPanel2", nullptr, 188, 0, 440, 550},
    {"sStatusBar1", nullptr, 0, 550, 628, 19},
    {"sBevel1", "sPanel1", 1, 1, 183, 162},
    {"sLabel1", "sPanel1", 10, 11, 137, 13},
    {"sEdit1", "sPanel1", 7, 29, 169, 21},
    {"sLabel2", "sPanel1", 10, 64, 60, 13},
    {"sEdit2", "sPanel1", 7, 83, 142, 21},
    {"sSpeedButton1", "sPanel1", 151, 83, 28, 21},
    {"sCheckBox1", "sPanel1", 6, 108, 97, 19},
    {"sCheckBox2", "sPanel1", 6, 129, 85, 19},
    {"sButton1", "sPanel1", 104, 120, 75, 25},
    {"sSpeedButton3", "sPanel1", 141, 147, 19, 13},
    {"sSpeedButton4", "sPanel1", 159, 147, 19, 13},
    {"sSpeedButton2", "sPanel1", 7, 163, 174, 13},
    {"sPanel3", "sPanel1", 1, 176, 183, 373},
    {"sCheckBox3", "sPanel3", 6, 8, 97, 19},
    {"sCheckBox4", "sPanel3", 6, 28, 85, 19},
    {"sRadioGroup1", "sPanel3", 1, 49, 181, 112},
    {"sRadioButton1", "sPanel3", 4, 64, 60, 19},
    {"sRadioButton2", "sPanel3", 4, 82, 101, 19},
    {"sRadioButton3", "sPanel3", 4, 100, 91, 19},
    {"sRadioButton4", "sPanel3", 4, 118, 91, 19},
    {"sRadioButton5", "sPanel3", 4, 136, 94, 19},
    {"sComboBox1", "sPanel3", 95, 135, 47, 21},
    {"sDecimalSpinEdit1", "sPanel3", 142, 135, 37, 21},
    {"sPanel4", "sPanel3", 1, 168, 181, 204},
    {"sRadioGroup2", "sPanel4", 1, 11, 179, 169},
    {"sRadioButton6", "sPanel4", 4, 29, 60, 19},
    {"sRadioButton7", "sPanel4", 4, 47, 84, 19},
    {"sRadioButton8", "sPanel4", 4, 65, 72, 19},
    {"sRadioButton9", "sPanel4", 4, 83, 60, 19},
    {"sRadioButton10", "sPanel4", 4, 101, 72, 19},
    {"sPanel5", "sPanel4", 16, 123, 17, 49},
    {"sLabel3", "sPanel5", 3, 4, 0, 13},
    {"sLabel4", "sPanel5", 2, 29, 0, 13},
    {"sDateEdit1", "sPanel4", 40, 124, 137, 21},
    {"sDateEdit2", "sPanel4", 40, 148, 137, 21},
    {"sPanel6", "sPanel1", 1, 176, 183, 373},
    {"sGroupBox1", "sPanel6", 1, 0, 181, 323},
    {"sLabel6", "sGroupBox1", 10, 22, 72, 13},
    {"sEdit3", "sGroupBox1", 90, 17, 58, 21},
    {"sSpeedButton5", "sGroupBox1", 152, 16, 23, 22},
    {"sRadioGroup3", "sGroupBox1", 0, 48, 180, 129},
    {"sPanel7", "sGroupBox1", 3, 63, 174, 112},
    {"sRadioButton11", "sPanel7", 0, 8, 36, 19},
    {"sEdit4", "sPanel7", 31, 6, 32, 21},
    {"sLabel5", "sPanel7", 65, 10, 0, 13},
    {"sEdit5", "sPanel7", 79, 6, 29, 21},
    {"sLabel7", "sPanel7", 112, 10, 29, 13},
    {"sComboBox2", "sPanel7", 139, 6, 34, 21},
    {"sRadioButton12", "sPanel7", 0, 39, 36, 19},
    {"sEdit6", "sPanel7", 31, 37, 32, 21},
    {"sLabel8", "sPanel7", 65, 41, 0, 13},
    {"sEdit7", "sPanel7", 79, 37, 29, 21},
    {"sLabel9", "sPanel7", 3, 69, 0, 13},
    {"sEdit8", "sPanel7", 4, 86, 167, 21},
    {"sCheckBox5", "sGroupBox1", 7, 184, 97, 19},
    {"sMemo2", "sGroupBox1", 5, 205, 169, 109},
    {"sButton4", "sPanel6", 15, 326, 68, 25},
    {"sButton3", "sPanel6", 106, 326, 68, 25},
    {"sListView1", "sPanel2", 1, 1, 438, 548},
    {"sPanel8", "sPanel2", 1, 24, 438, 525},
    {"sMemo1", "sPanel8", 1, 8, 436, 516},
    {"sButton2", "sPanel8", 167, 266, 75, 25},
    {"sWebLabel1", "sStatusBar1", 388, 4, 115, 13},
    {"Panel0", "sStatusBar1", 0, 0, 160, 19},
    {"Panel1", "sStatusBar1", 160, 0, 350, 19},
    {"Panel2", "sStatusBar1", 510, 0, 80, 19},
};

// The place of the control `name`; every control of the window has one.
inline const Place& Design(std::string_view name) {
  // Compares the characters, case included, and the first match wins, so names must stay unique.
  // The reference stays valid for the whole run because the table has static storage.
  for (const Place& p : kDesign)
    if (name == p.name) return p;
  // A name without a row, such as a misspelt one, ends the program here, in release builds too, so
  // callers need no check for a missing result.
  std::abort();
}

}  // namespace app
