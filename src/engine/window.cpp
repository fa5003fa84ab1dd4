// The window and the fixed-step loop on SDL2: 30 updates a second, a paint per
// displayed frame (at most 60 a second), drawing through cairo into the window surface.
#include "engine/window.h"

#include <SDL.h>
#include <signal.h>
#if defined(__linux__) || defined(__FreeBSD__)
#include <dlfcn.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/canvas.h"
#include "paths.h"
#include "platform/platform.h"

namespace vessora {
namespace {

std::atomic<bool> closeSignal{false};
void onSignal(int) { closeSignal = true; }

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

  bool closeRequested() override { return close || closeSignal; }
  std::pair<int, int> cursor() override {
    if (clickThisTick) return {static_cast<int>(downX * ratio), static_cast<int>(downY * ratio)};
    int x, y;
    SDL_GetMouseState(&x, &y);
    return {static_cast<int>(x * ratio), static_cast<int>(y * ratio)};
  }
  int leftHeld() override { return held; }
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
};

}  // namespace

// Xft.dpi / 96 from the X resource database, the setting desktops use for scaling on X11;
// 0 when there is none. libX11 is loaded only for this, so it is no link dependency.
static double xftScale() {
#if defined(__linux__) || defined(__FreeBSD__)
  if (plat::getEnv("DISPLAY").empty()) return 0;
  void* x = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!x) return 0;
  using Open = void* (*)(const char*);
  using Res = char* (*)(void*);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(dlsym(x, "XOpenDisplay"));
  auto res = reinterpret_cast<Res>(dlsym(x, "XResourceManagerString"));
  auto close = reinterpret_cast<Close>(dlsym(x, "XCloseDisplay"));
  double scale = 0;
  if (open && res && close) {
    if (void* d = open(nullptr)) {
      if (const char* db = res(d)) {
        std::string text = db;
        auto at = text.find("Xft.dpi:");
        if (at != std::string::npos) {
          double dpi = std::strtod(text.c_str() + at + 8, nullptr);
          if (dpi >= 48 && dpi <= 384) scale = dpi / 96;
        }
      }
      close(d);
    }
  }
  dlclose(x);
  return scale;
#else
  return 0;
#endif
}

double scaleOverride() {
  std::string s = plat::getEnv("VESSORA_SCALE");
  if (s.empty()) return xftScale();
  char* end;
  double v = std::strtod(s.c_str(), &end);
  return (*end == 0 && v >= 0.5 && v <= 4) ? v : 0;
}

Error runWindow(App& a, const std::string& title) {
  bool display = !plat::getEnv("DISPLAY").empty() || !plat::getEnv("WAYLAND_DISPLAY").empty() || windows;
  if (!display) {
    if (a.shots.empty()) return Error("no display is available: set DISPLAY or WAYLAND_DISPLAY, or run it under Xvfb");
    plat::setEnv("SDL_VIDEODRIVER", "dummy");
  }
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return Error(std::string("starting the window: ") + SDL_GetError());
#ifndef _WIN32
  // Our own handlers, installed after SDL's: a terminal's Ctrl+C or a SIGTERM is a close request.
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
#endif
  double forced = scaleOverride();
  double s = forced > 0 ? forced : 1;
  SDL_Window* w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   static_cast<int>(900 * s), static_cast<int>(580 * s), SDL_WINDOW_ALLOW_HIGHDPI);
  if (!w) {
    Error e(std::string("opening the window: ") + SDL_GetError());
    SDL_Quit();
    return e;
  }
  SdlInput in;
  in.arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  in.hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  a.in = &in;

  using clk = std::chrono::steady_clock;
  const auto tick = std::chrono::microseconds(1000000 / 30);
  const auto minFrame = std::chrono::microseconds(1000000 / 60);
  auto nextUpdate = clk::now();
  std::unique_ptr<Canvas> canvas;
  bool running = true;
  while (running) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_QUIT) in.close = true;
      if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE) in.close = true;
      if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT) {
        in.downEvent = true;
        in.downX = ev.button.x;
        in.downY = ev.button.y;
      }
    }
    int ww, wh, dw, dh;
    SDL_GetWindowSize(w, &ww, &wh);
    SDL_GetWindowSizeInPixels(w, &dw, &dh);
    in.ratio = ww > 0 ? static_cast<double>(dw) / ww : 1;
    // Window coordinates are device-independent units times the forced scale on systems
    // that report pixels; the drawable ratio covers the systems that scale for us.
    a.k = (forced > 0 ? forced : 1) * in.ratio;

    auto now = clk::now();
    int steps = 0;
    while (now >= nextUpdate && steps < 4) {
      in.tick();
      if (a.Update()) {
        running = false;
        break;
      }
      nextUpdate += tick;
      steps++;
    }
    if (!running) break;
    if (now >= nextUpdate) nextUpdate = now + tick;  // fell far behind: do not race to catch up

    auto [pw, ph] = a.Layout(static_cast<int>(ww / (forced > 0 ? forced : 1)), static_cast<int>(wh / (forced > 0 ? forced : 1)));
    if (!canvas || canvas->width() != pw || canvas->height() != ph) canvas = std::make_unique<Canvas>(pw, ph);
    a.Draw(*canvas);
    if (SDL_Surface* surf = SDL_GetWindowSurface(w)) {
      SDL_ConvertPixels(std::min(pw, surf->w), std::min(ph, surf->h), SDL_PIXELFORMAT_RGB888, canvas->data(),
                        canvas->stride(), surf->format->format, surf->pixels, surf->pitch);
      SDL_UpdateWindowSurface(w);
    }
    auto until = std::min(nextUpdate, clk::now() + minFrame);
    std::this_thread::sleep_until(until);
  }
  a.in = nullptr;
  SDL_FreeCursor(in.arrow);
  SDL_FreeCursor(in.hand);
  SDL_DestroyWindow(w);
  SDL_Quit();
  return {};
}

}  // namespace vessora
