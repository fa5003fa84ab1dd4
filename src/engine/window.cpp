// The window and its loop on SDL2. A still window sleeps in SDL's event wait until input,
// a background task's message (a user event) or the application's next deadline; a
// screen that moves runs 30 updates a second. A frame is drawn through cairo and handed
// to the window's software framebuffer only when the picture changed (or the window
// needs it again).
#include "engine/window.h"

#include <SDL.h>
#ifdef _WIN32
#include <SDL_syswm.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>
#include <utility>

#include "core/paths.h"
#include "engine/canvas.h"
#include "data/diagnostics.h"
#include "platform/platform.h"
#include "text/i18n.h"

namespace vessora {
namespace {

std::atomic<bool>* closeSignal = nullptr;  // the platform's flag, once its handlers are in

struct SdlInput : Input {
  bool close = false;
  bool downEvent = false;
  int downX = 0, downY = 0;
  int held = 0;
  double ratio = 1;  // device pixels per window coordinate
  SDL_Cursor* arrow = nullptr;
  SDL_Cursor* hand = nullptr;
  bool pointer = false;
  bool clickThisTick = false;
  std::vector<Key> pending;                // keys and controller presses since the last tick
  std::string text;                        // typed since the last tick
  std::map<SDL_JoystickID, SDL_GameController*> pads;
  int stickX = 0, stickY = 0;              // the left stick's last direction, -1/0/1 a side

  ~SdlInput() override {
    for (auto& [id, pad] : pads) SDL_GameControllerClose(pad);
    if (arrow) SDL_FreeCursor(arrow);
    if (hand) SDL_FreeCursor(hand);
  }
  bool closeRequested() override { return close || (closeSignal && closeSignal->load()); }
  std::pair<int, int> cursor() override {
    if (clickThisTick) return {static_cast<int>(downX * ratio), static_cast<int>(downY * ratio)};
    int x, y;
    SDL_GetMouseState(&x, &y);
    return {static_cast<int>(x * ratio), static_cast<int>(y * ratio)};
  }
  int leftHeld() override { return held; }
  std::vector<Key> keys() override { return std::exchange(pending, {}); }
  std::string typed() override { return std::exchange(text, {}); }
  bool setClipboard(const std::string& text) override { return SDL_SetClipboardText(text.c_str()) == 0; }
  SDL_Window* win = nullptr;
  std::pair<int, int> origin() override {
    int x = 0, y = 0;
    if (win) SDL_GetWindowPosition(win, &x, &y);
    return {static_cast<int>(x * ratio), static_cast<int>(y * ratio)};
  }
  void* nativeWindow() override {
#ifdef _WIN32
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (win && SDL_GetWindowWMInfo(win, &info) && info.subsystem == SDL_SYSWM_WINDOWS) return info.info.win.window;
#endif
    return nullptr;
  }
  // The stick moves the focus once each time it leaves the middle, like a D-pad press.
  void stick(int& side, int value, Key less, Key more) {
    int now = value < -16000 ? -1 : value > 16000 ? 1 : 0;
    if (now != 0 && side == 0) pending.push_back(now < 0 ? less : more);
    if (now != 0 || std::abs(value) < 8000) side = now;
  }
  void setCursor(bool p) override {
    if (p == pointer) return;
    pointer = p;
    SDL_SetCursor(p ? hand : arrow);
  }
  // Called once per tick before Update: a press and release between two ticks still counts.
  void tick() {
    clickThisTick = false;
    if (downEvent) {
      held = 1;
      downEvent = false;
      clickThisTick = true;
    } else if (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) {
      held++;
    } else {
      held = 0;
    }
  }
  // True when the window needs its picture again.
  bool handle(const SDL_Event& ev) {
    switch (ev.type) {
      case SDL_QUIT: close = true; break;
      case SDL_MOUSEBUTTONDOWN:
        if (ev.button.button == SDL_BUTTON_LEFT) {
          downEvent = true;
          downX = ev.button.x;
          downY = ev.button.y;
        }
        break;
      case SDL_KEYDOWN: {
        SDL_Keycode k = ev.key.keysym.sym;
        bool shift = ev.key.keysym.mod & KMOD_SHIFT;
        if (k == SDLK_TAB) pending.push_back(shift ? Key::prev : Key::next);
        else if (ev.key.repeat) break;  // a held Enter presses once
        else if (k == SDLK_RETURN || k == SDLK_KP_ENTER || k == SDLK_SPACE) pending.push_back(Key::press);
        else if (k == SDLK_ESCAPE) pending.push_back(Key::back);
        break;
      }
      case SDL_TEXTINPUT:
        for (const char* c = ev.text.text; *c; c++)
          if (*c != ' ' && text.size() < 256) text += *c;
        break;
      case SDL_CONTROLLERDEVICEADDED:
        if (SDL_GameController* pad = SDL_GameControllerOpen(ev.cdevice.which))
          pads[SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad))] = pad;
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        if (auto it = pads.find(ev.cdevice.which); it != pads.end()) {
          SDL_GameControllerClose(it->second);
          pads.erase(it);
          stickX = stickY = 0;
        }
        break;
      case SDL_CONTROLLERBUTTONDOWN:
        switch (ev.cbutton.button) {
          case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
          case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: pending.push_back(Key::next); break;
          case SDL_CONTROLLER_BUTTON_DPAD_UP:
          case SDL_CONTROLLER_BUTTON_DPAD_LEFT: pending.push_back(Key::prev); break;
          case SDL_CONTROLLER_BUTTON_A: pending.push_back(Key::press); break;
          case SDL_CONTROLLER_BUTTON_B: pending.push_back(Key::back); break;
          default: break;
        }
        break;
      case SDL_CONTROLLERAXISMOTION:
        if (ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) stick(stickX, ev.caxis.value, Key::prev, Key::next);
        else if (ev.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) stick(stickY, ev.caxis.value, Key::prev, Key::next);
        break;
      case SDL_WINDOWEVENT:
        switch (ev.window.event) {
          case SDL_WINDOWEVENT_CLOSE: close = true; break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
          case SDL_WINDOWEVENT_RESTORED:
          case SDL_WINDOWEVENT_SIZE_CHANGED:
          case SDL_WINDOWEVENT_DISPLAY_CHANGED: return true;
          default: break;
        }
        break;
      default: break;
    }
    return false;
  }
};

// An SDL key as the X server names it: printable keys are their own symbol; the keypad's
// digits are its cursor keys unless Num Lock is on.
plat::AccessKey accessKey(const SDL_KeyboardEvent& e) {
  struct Named {
    SDL_Keycode key;
    uint32_t sym;
    const char* name;
  };
  static constexpr Named kNamed[] = {
      {SDLK_RETURN, 0xff0d, "Return"}, {SDLK_ESCAPE, 0xff1b, "Escape"}, {SDLK_BACKSPACE, 0xff08, "BackSpace"},
      {SDLK_TAB, 0xff09, "Tab"}, {SDLK_DELETE, 0xffff, "Delete"}, {SDLK_SPACE, 0x20, "space"},
      {SDLK_INSERT, 0xff63, "Insert"}, {SDLK_HOME, 0xff50, "Home"}, {SDLK_END, 0xff57, "End"},
      {SDLK_PAGEUP, 0xff55, "Prior"}, {SDLK_PAGEDOWN, 0xff56, "Next"}, {SDLK_LEFT, 0xff51, "Left"},
      {SDLK_UP, 0xff52, "Up"}, {SDLK_RIGHT, 0xff53, "Right"}, {SDLK_DOWN, 0xff54, "Down"},
      {SDLK_F1, 0xffbe, "F1"}, {SDLK_F2, 0xffbf, "F2"}, {SDLK_F3, 0xffc0, "F3"}, {SDLK_F4, 0xffc1, "F4"},
      {SDLK_F5, 0xffc2, "F5"}, {SDLK_F6, 0xffc3, "F6"}, {SDLK_F7, 0xffc4, "F7"}, {SDLK_F8, 0xffc5, "F8"},
      {SDLK_F9, 0xffc6, "F9"}, {SDLK_F10, 0xffc7, "F10"}, {SDLK_F11, 0xffc8, "F11"}, {SDLK_F12, 0xffc9, "F12"},
      {SDLK_CAPSLOCK, 0xffe5, "Caps_Lock"}, {SDLK_NUMLOCKCLEAR, 0xff7f, "Num_Lock"}, {SDLK_SCROLLLOCK, 0xff14, "Scroll_Lock"},
      {SDLK_LSHIFT, 0xffe1, "Shift_L"}, {SDLK_RSHIFT, 0xffe2, "Shift_R"}, {SDLK_LCTRL, 0xffe3, "Control_L"},
      {SDLK_RCTRL, 0xffe4, "Control_R"}, {SDLK_LALT, 0xffe9, "Alt_L"}, {SDLK_RALT, 0xffea, "Alt_R"},
      {SDLK_LGUI, 0xffeb, "Super_L"}, {SDLK_RGUI, 0xffec, "Super_R"}, {SDLK_APPLICATION, 0xff67, "Menu"},
      {SDLK_PRINTSCREEN, 0xff61, "Print"}, {SDLK_PAUSE, 0xff13, "Pause"}, {SDLK_KP_DIVIDE, 0xffaf, "KP_Divide"},
      {SDLK_KP_MULTIPLY, 0xffaa, "KP_Multiply"}, {SDLK_KP_MINUS, 0xffad, "KP_Subtract"}, {SDLK_KP_PLUS, 0xffab, "KP_Add"},
      {SDLK_KP_ENTER, 0xff8d, "KP_Enter"}};
  static constexpr Named kPad[][2] = {
      {{SDLK_KP_0, 0xff9e, "KP_Insert"}, {SDLK_KP_0, 0xffb0, "KP_0"}}, {{SDLK_KP_1, 0xff9c, "KP_End"}, {SDLK_KP_1, 0xffb1, "KP_1"}},
      {{SDLK_KP_2, 0xff99, "KP_Down"}, {SDLK_KP_2, 0xffb2, "KP_2"}}, {{SDLK_KP_3, 0xff9b, "KP_Next"}, {SDLK_KP_3, 0xffb3, "KP_3"}},
      {{SDLK_KP_4, 0xff96, "KP_Left"}, {SDLK_KP_4, 0xffb4, "KP_4"}}, {{SDLK_KP_5, 0xff9d, "KP_Begin"}, {SDLK_KP_5, 0xffb5, "KP_5"}},
      {{SDLK_KP_6, 0xff98, "KP_Right"}, {SDLK_KP_6, 0xffb6, "KP_6"}}, {{SDLK_KP_7, 0xff95, "KP_Home"}, {SDLK_KP_7, 0xffb7, "KP_7"}},
      {{SDLK_KP_8, 0xff97, "KP_Up"}, {SDLK_KP_8, 0xffb8, "KP_8"}}, {{SDLK_KP_9, 0xff9a, "KP_Prior"}, {SDLK_KP_9, 0xffb9, "KP_9"}},
      {{SDLK_KP_PERIOD, 0xff9f, "KP_Delete"}, {SDLK_KP_PERIOD, 0xffae, "KP_Decimal"}}};
  plat::AccessKey k;
  k.down = e.type == SDL_KEYDOWN;
  k.time = e.timestamp;
  Uint16 m = e.keysym.mod;
  k.mods = (m & KMOD_SHIFT ? 1 : 0) | (m & KMOD_CAPS ? 2 : 0) | (m & KMOD_CTRL ? 4 : 0) | (m & KMOD_ALT ? 8 : 0) |
           (m & KMOD_NUM ? 16 : 0) | (m & KMOD_GUI ? 64 : 0);
  SDL_Keycode c = e.keysym.sym;
  for (auto& n : kNamed)
    if (n.key == c) k.sym = n.sym, k.name = n.name;
  for (auto& p : kPad)
    if (p[0].key == c) {
      const Named& n = p[m & KMOD_NUM ? 1 : 0];
      k.sym = n.sym, k.name = n.name;
    }
  if (k.sym == 0 && c > 0x20 && !(c & SDLK_SCANCODE_MASK)) {
    // A character key: Latin-1 is its own symbol, the rest of Unicode is offset.
    uint32_t u = static_cast<uint32_t>(c);
    if ((m & KMOD_SHIFT) && u >= 'a' && u <= 'z') u -= 32;
    k.sym = static_cast<uint32_t>(c) < 0x100 ? static_cast<uint32_t>(c) : 0x01000000 | static_cast<uint32_t>(c);
    k.name = utf8Char(u);
    k.typed = !(m & KMOD_CTRL);
  }
  return k;
}

// While a screen reader listens it sees every key before the window does and may take it
// as a command of its own: keys, and the text they type, wait here in order until it said.
struct KeyGate {
  struct Held {
    SDL_Event ev;
    int verdict;  // -1 asked, 0 passed on, 1 taken
  };
  std::deque<Held> held;
  bool lastTaken = false;  // the last key pressed was taken: so is the text it typed

  // True when ev waits for the reader's answer (and is handled, or not, by settle).
  bool offer(WindowClient& a, const SDL_Event& ev) {
    if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
      bool asked = a.offerKey(accessKey(ev.key));
      if (!asked && held.empty()) {
        if (ev.type == SDL_KEYDOWN) lastTaken = false;
        return false;
      }
      held.push_back({ev, asked ? -1 : 0});
      return true;
    }
    if (ev.type != SDL_TEXTINPUT) return false;
    if (held.empty()) return lastTaken;
    held.push_back({ev, 0});
    return true;
  }
  // Lets through, in order, what the answers that came decided.
  template <class F>
  void settle(WindowClient& a, F&& handle) {
    std::vector<bool> v = a.keyVerdicts();
    size_t k = 0;
    for (auto& h : held)
      if (h.verdict < 0 && k < v.size()) h.verdict = v[k++] ? 1 : 0;
    while (!held.empty() && held.front().verdict >= 0) {
      Held h = held.front();
      held.pop_front();
      if (h.ev.type == SDL_KEYDOWN) lastTaken = h.verdict == 1;
      if (h.ev.type == SDL_TEXTINPUT ? !lastTaken : h.verdict == 0) handle(h.ev);
    }
  }
};

// SDL's own start and end, and the window: released in reverse order on every way out.
struct Sdl {
  SDL_Window* w = nullptr;
  ~Sdl() {
    if (w) SDL_DestroyWindow(w);
    SDL_Quit();
  }
};

// SDL falls back to its off-screen driver when the display refuses it: that window is never
// seen, and SDL's wait then polls every millisecond for good. An X server refuses for a
// moment while it resets after its last client left, so it is asked again for a while.
Error startVideo() {
  const Uint32 parts = SDL_INIT_VIDEO | SDL_INIT_EVENTS;
  bool named = !plat::getEnv("SDL_VIDEODRIVER").empty();  // whoever names a driver gets it
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int tries = 1;; tries++) {
    std::string why;
    if (SDL_InitSubSystem(parts) != 0) {
      why = std::string("starting the window: ") + SDL_GetError();
    } else {
      const char* got = SDL_GetCurrentVideoDriver();
      std::string driver = got ? got : "";
      if (named || (driver != "offscreen" && driver != "dummy" && driver != "evdev")) {
        if (tries > 1) note("the display answered at try {}", tries);
        return {};
      }
      SDL_QuitSubSystem(parts);
      std::string where = plat::getEnv("DISPLAY");
      why = trf("the display {} cannot be reached", where.empty() ? plat::getEnv("WAYLAND_DISPLAY") : where);
    }
    if (std::chrono::steady_clock::now() >= end) return Error(why);
    // A reset is over in a blink; a display that is not there only gets asked less often.
    std::this_thread::sleep_for(std::chrono::milliseconds(50) * (1 << std::min(tries - 1, 4)));
  }
}

}  // namespace

double scaleOverride() {
  std::string s = plat::getEnv("VESSORA_SCALE");
  if (s.empty()) return plat::desktopScale();
  char* end;
  double v = std::strtod(s.c_str(), &end);
  return (*end == 0 && v >= 0.5 && v <= 4) ? v : 0;
}

Error runWindow(WindowClient& a, const std::string& title) {
  if (!plat::hasDisplay()) return Error("no display is available: set DISPLAY or WAYLAND_DISPLAY, or run it under Xvfb");
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // The window is fed from memory: no OpenGL driver is loaded for a few rectangles.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (Error e = startVideo()) return e;
  Sdl sdl;
  // Controllers are welcome, not needed: the window works without them.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) note("game controllers: {}", SDL_GetError());
  // Installed after SDL's own: a terminal's Ctrl+C or a SIGTERM is a close request.
  closeSignal = &plat::onCloseSignals();
  // Game Mode has one window on the screen: the installer fills it, scaled to fit.
  bool full = a.fullScreen();
  double forced = full ? 0 : scaleOverride();
  double s = forced > 0 ? forced : 1;
  int w0 = static_cast<int>(900 * s), h0 = static_cast<int>(580 * s);
  SDL_DisplayMode desk;
  // Made at the display's size: without a window manager to honour the full-screen wish
  // the window keeps the size it was made with.
  if (full && SDL_GetDesktopDisplayMode(0, &desk) == 0) w0 = desk.w, h0 = desk.h;
  sdl.w = SDL_CreateWindow(title.c_str(), full ? 0 : SDL_WINDOWPOS_CENTERED, full ? 0 : SDL_WINDOWPOS_CENTERED, w0, h0,
                           SDL_WINDOW_ALLOW_HIGHDPI | (full ? SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS : 0));
  if (!sdl.w) return Error(std::string("opening the window: ") + SDL_GetError());
  SdlInput in;
  in.win = sdl.w;
  in.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  in.hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  a.attach(&in);
  // Background tasks wake the loop with a user event; SDL_PushEvent may be called from
  // any thread. Called under the application's lock, so none is under way once the
  // window has let go of it below, before SDL ends.
  Uint32 wakeType = SDL_RegisterEvents(1);
  if (wakeType == static_cast<Uint32>(-1)) wakeType = SDL_USEREVENT;
  auto wake = [wakeType] {
    SDL_Event e{};
    e.type = wakeType;
    SDL_PushEvent(&e);
  };
  a.setWake(wake);
  struct Detach {
    WindowClient& a;
    ~Detach() {
      a.attach(nullptr);
      a.setWake({});
    }
  } detach{a};
  // A signal handler may not push an event: a thread that waits for the signal does. The
  // other way, a capped wait polling the flag, would wake a still window several times a
  // second for a request that hardly ever comes.
  plat::CloseWake closeWake(wake);

  using clk = std::chrono::steady_clock;
  const auto tick = std::chrono::microseconds(1000000 / 30);
  auto nextUpdate = clk::now();
  std::unique_ptr<Canvas> canvas;
  void* target = nullptr;  // the framebuffer's pixels the canvas draws into, when it does
  bool redraw = true;             // the window needs its whole picture again
  KeyGate keys;
  Digest shown;                   // the digest of the picture on screen
  for (bool first = true;; first = false) {
    // With a joystick attached SDL's wait polls every millisecond: then the loop wakes 30
    // times a second and reads it, as for a screen that moves.
    bool steady = a.moving() || SDL_NumJoysticks() > 0;
    SDL_Event ev;
    if (first) {
      SDL_PumpEvents();
    } else if (steady) {
      // Whatever happened meanwhile waits in SDL's queue and is taken in one pass at the
      // tick, as nothing acts on it before.
      std::this_thread::sleep_until(nextUpdate);
      SDL_PumpEvents();
    } else {
      auto due = a.due();
      int ms = -1;
      if (due != clk::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(due - clk::now()).count();
        ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
      }
      if (SDL_WaitEventTimeout(&ev, ms) && !keys.offer(a, ev)) redraw |= in.handle(ev);
    }
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
      if (!keys.offer(a, ev)) redraw |= in.handle(ev);
    keys.settle(a, [&](const SDL_Event& e) { redraw |= in.handle(e); });
    auto now = clk::now();

    int ww, wh, dw, dh;
    SDL_GetWindowSize(sdl.w, &ww, &wh);
    SDL_GetWindowSizeInPixels(sdl.w, &dw, &dh);
    in.ratio = ww > 0 ? static_cast<double>(dw) / ww : 1;
    // Window coordinates are device-independent units times the forced scale on systems
    // that report pixels; the drawable ratio covers the systems that scale for us.
    auto [pw, ph] = full ? a.place(0, dw, dh) : a.place(s * in.ratio, static_cast<int>(ww / s), static_cast<int>(wh / s));

    if (steady) {
      for (int steps = 0; now >= nextUpdate && steps < 4; steps++) {
        in.tick();
        if (a.Update()) return {};
        nextUpdate += tick;
      }
      if (now >= nextUpdate) nextUpdate = now + tick;  // fell far behind: do not race to catch up
    } else {
      // Every wake-up is a tick: a click acts on the one its button went down in.
      in.tick();
      if (a.Update()) return {};
      nextUpdate = now + tick;
    }

    Digest now_ = a.digest();
    SDL_Surface* surf = SDL_GetWindowSurface(sdl.w);
    if (!surf) continue;
    bool direct = surf->format->format == SDL_PIXELFORMAT_RGB888 && surf->w == pw && surf->h == ph;
    bool fresh = !canvas || canvas->width() != pw || canvas->height() != ph || (direct ? target != surf->pixels : target != nullptr);
    if (!redraw && !fresh && now_ == shown) continue;
    if (fresh) {
      // Straight into the window's framebuffer where the formats agree; else a copy per frame.
      canvas = direct ? std::make_unique<Canvas>(static_cast<unsigned char*>(surf->pixels), pw, ph, surf->pitch)
                      : std::make_unique<Canvas>(pw, ph);
      target = direct ? surf->pixels : nullptr;
    }
    // When the frame's rest stayed, draw and show only the bands that changed.
    bool partial = !redraw && !fresh && now_.parts[0] == shown.parts[0];
    SDL_Rect band{0, 0, pw, ph};
    if (partial) {
      PixelBox b = a.changed(shown, now_, pw, ph);
      band = {b.x, b.y, b.w, b.h};
      canvas->clip(band.x, band.y, band.w, band.h);
    }
    a.Draw(*canvas);
    if (partial) canvas->unclip();
    shown = a.drawnDigest();  // with the hover of the regions just drawn
    redraw = false;
    if (!target)
      SDL_ConvertPixels(std::min(pw, surf->w), std::min(ph, surf->h), SDL_PIXELFORMAT_RGB888, canvas->data(),
                        canvas->stride(), surf->format->format, surf->pixels, surf->pitch);
    else (void)canvas->data();  // finishes cairo's drawing into the framebuffer
    SDL_UpdateWindowSurfaceRects(sdl.w, &band, 1);
  }
}

}  // namespace vessora
