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
#include <map>
#include <thread>
#include <utility>

#include "engine/canvas.h"
#include "data/diagnostics.h"
#include "platform/platform.h"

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

// SDL's own start and end, and the window: released in reverse order on every way out.
struct Sdl {
  SDL_Window* w = nullptr;
  ~Sdl() {
    if (w) SDL_DestroyWindow(w);
    SDL_Quit();
  }
};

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
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return Error(std::string("starting the window: ") + SDL_GetError());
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
      if (SDL_WaitEventTimeout(&ev, ms)) redraw |= in.handle(ev);
    }
    while (SDL_PeepEvents(&ev, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) redraw |= in.handle(ev);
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
