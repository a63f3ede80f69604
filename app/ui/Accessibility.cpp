#include "app/ui/Accessibility.h"

#include "app/Main.h"

namespace accessibility {

void Apply(TForm1&) {}

}  // namespace accessibility
