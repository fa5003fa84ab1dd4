// A message the user must see before the installer ends, on POSIX systems: standard error,
// and a message box when a display is there.
#include <SDL_messagebox.h>

#include <cstdio>

#include "platform/platform.h"

namespace vessora::plat {

void alert(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  // Without a display there is nobody to click OK; standard error is all we have.
  if (getEnv("DISPLAY").empty() && getEnv("WAYLAND_DISPLAY").empty()) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "vessora installer", text.c_str(), nullptr);
}

}  // namespace vessora::plat
