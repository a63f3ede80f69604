// What the window offers keyboard users and assistive technology: the Tab
// order, focus and Enter on buttons, accessible names and descriptions of the
// controls, and the announcements of the row count and of a search's end.
#pragma once

class QString;
class QWidget;
class TForm1;

namespace accessibility {

// Makes the window's own kinds of widget known to assistive technology by
// their roles. Called before the window's widgets are made, since an
// interface once asked for stays.
void InstallRoles();

// Called once, at the end of the window's construction. Changes no control's
// text, place, state or handler: it sets the Tab order, focus policies,
// accessible names, descriptions and label relations, and watches the window
// for what it announces.
void Apply(TForm1& form);

// The search folder shown (in part) by the folder field is, whole, the
// description of that field and of the browse button next to it, so that a
// screen reader reads it on the button (the field itself takes no focus).
void DescribeSearchFolder(TForm1& form, const QString& folder);

// Tells assistive technology that `focus` has the focus: a list's current
// row, a menu's current item, or the control itself. A popup that opens or
// closes grabs or gives back the keyboard, and the window's activation that
// the toolkit then reports makes a screen reader read the window instead
// (Orca 43); so this is said once that activation has come, or after a
// moment without it.
void AnnounceFocusAfterActivation(QWidget* window, QWidget* focus);

}  // namespace accessibility
