// What the window offers keyboard users and assistive technology: the Tab
// order, focus and Enter on buttons, accessible names and descriptions of the
// controls, and the announcements of the row count and of a search's end.
#pragma once

#include <functional>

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

// Tells assistive technology that `widget` has the focus: a list's current
// row, a menu's current item, or the control itself.
void AnnounceFocus(QWidget* widget);

// Runs `then` once `window` has been activated again, or after a moment
// without that. A popup that opens or closes grabs or gives back the
// keyboard, and the window's activation that the toolkit then reports makes
// a screen reader read the window (Orca 43): what is to be heard last waits
// for it.
void AfterWindowActivation(QWidget* window, std::function<void()> then);

}  // namespace accessibility
