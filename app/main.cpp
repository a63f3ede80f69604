// Files Search: creates the application, the window and the event loop.
#include "app/Main.h"

#include <cstdio>
#include <cstdlib>

#include "app/ui/Application.h"

int main(int argc, char** argv) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool headless = platform && *platform;
  if (!headless && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "files-search: no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set).\n");
    return 2;
  }
  app::Application app(argc, argv);
  TForm1 form;
  form.show();
  const int code = app.exec();
  // A worker still blocked on a share that does not answer would hold the
  // window's destruction and the process's end: nothing is saved, so the
  // process ends at once, and the threads blocked in the share's requests
  // end with it.
  if (form.LeavesThreadsBehind()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
