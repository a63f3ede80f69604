// What the window offers keyboard users and assistive technology: the Tab
// order, accessible names and descriptions of the controls.
#pragma once

class TForm1;

namespace accessibility {

// Called once, at the end of the window's construction.
void Apply(TForm1& form);

}  // namespace accessibility
