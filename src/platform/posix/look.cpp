// Reduced motion on X11 desktops: GNOME's settings daemon (and others that speak
// XSETTINGS) publishes enable-animations as Net/EnableAnimations on the XSETTINGS owner's
// window. It is read once from the X server with the system's libX11, loaded here as the
// window's own driver loads it: one short connection and two round trips to the server,
// never a wait on D-Bus or on the settings daemon. No high contrast of the system's here.
#include <dlfcn.h>

#include <climits>
#include <string>

#include "platform/look.h"
#include "platform/platform.h"

namespace vessora::plat {

namespace {
using Display = void;
using Atom = unsigned long;
using XWindow = unsigned long;
}  // namespace

bool systemReducedMotion() {
  if (getEnv("DISPLAY").empty()) return false;
  static void* x = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!x) return false;
  auto open = reinterpret_cast<Display* (*)(const char*)>(dlsym(x, "XOpenDisplay"));
  auto close = reinterpret_cast<int (*)(Display*)>(dlsym(x, "XCloseDisplay"));
  auto atom = reinterpret_cast<Atom (*)(Display*, const char*, int)>(dlsym(x, "XInternAtom"));
  auto owner = reinterpret_cast<XWindow (*)(Display*, Atom)>(dlsym(x, "XGetSelectionOwner"));
  auto screen = reinterpret_cast<int (*)(Display*)>(dlsym(x, "XDefaultScreen"));
  auto get = reinterpret_cast<int (*)(Display*, XWindow, Atom, long, long, int, Atom, Atom*, int*, unsigned long*,
                                      unsigned long*, unsigned char**)>(dlsym(x, "XGetWindowProperty"));
  auto release = reinterpret_cast<int (*)(void*)>(dlsym(x, "XFree"));
  using Handler = int (*)(Display*, void*);
  auto onError = reinterpret_cast<Handler (*)(Handler)>(dlsym(x, "XSetErrorHandler"));
  auto sync = reinterpret_cast<int (*)(Display*, int)>(dlsym(x, "XSync"));
  if (!open || !close || !atom || !owner || !screen || !get || !release || !onError || !sync) return false;
  Display* d = open(nullptr);
  if (!d) return false;
  // Xlib's own handler ends the process on an error (the owner's window may go meanwhile).
  Handler was = onError([](Display*, void*) { return 0; });
  int on = -1;
  std::string sel = "_XSETTINGS_S" + std::to_string(screen(d));
  if (XWindow w = owner(d, atom(d, sel.c_str(), 0))) {
    Atom prop = atom(d, "_XSETTINGS_SETTINGS", 0), type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (get(d, w, prop, 0, 1 << 16, 0, prop, &type, &format, &n, &after, &data) == 0 && data) {
      if (format == 8) on = xsettingsAnimations(std::string(reinterpret_cast<char*>(data), n));
      release(data);
    }
  }
  sync(d, 0);
  onError(was);
  close(d);
  return on == 0;
}

std::optional<Contrast> systemHighContrast() { return std::nullopt; }

}  // namespace vessora::plat
