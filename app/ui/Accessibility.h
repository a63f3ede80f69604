// What the window offers keyboard users and assistive technology: the Tab
// order, focus and Enter on buttons, accessible names and descriptions of the
// controls, and the announcements of the row count and of a search's end.
#pragma once

class TForm1;

namespace accessibility {

// Called once, at the end of the window's construction. Changes no control's
// text, place, state or handler: it sets the Tab order, focus policies,
// accessible names, descriptions and label relations, and watches the window
// for what it announces.
void Apply(TForm1& form);

}  // namespace accessibility
