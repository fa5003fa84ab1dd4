#include "app.h"

#include <cmath>

#include "buildinfo.h"
#include "paths.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {

Color rgb(uint32_t v) {
  return Color{static_cast<uint8_t>(v >> 16 & 0xFF), static_cast<uint8_t>(v >> 8 & 0xFF), static_cast<uint8_t>(v & 0xFF), 255};
}

Color lighten(Color c, int d) {
  auto ch = [d](uint8_t v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v) + d, 0, 255)); };
  return Color{ch(c.r), ch(c.g), ch(c.b), 255};
}

Color parseAccent(const std::string& s) {
  std::string_view h = s;
  if (!h.empty() && h[0] == '#') h.remove_prefix(1);
  if (h.empty()) return Color{208, 52, 44, 255};
  uint64_t v = 0;
  for (char c : h) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return Color{208, 52, 44, 255};
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return Color{208, 52, 44, 255};
  }
  return rgb(static_cast<uint32_t>(v));
}

std::pair<int, int> App::cursorDesign() {
  if (!in) return {-1, -1};
  auto [cx, cy] = in->cursor();
  return {static_cast<int>(std::trunc(cx / k)), static_cast<int>(std::trunc(cy / k))};
}

bool App::Update() {
  frame++;
  if ((in && in->closeRequested()) || quitting) {
    int64_t p;
    {
      std::lock_guard l(mu);
      p = pid;
    }
    if (p != 0) term::Kill(p);
    return true;
  }
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard l(mu);
    todo.swap(later);
  }
  for (auto& f : todo) f();
  if (!shots.empty()) shotScene();
  hits = nextHits;
  if (in && in->leftHeld() == 1) {
    auto [x, y] = cursorDesign();
    for (auto& h : hits) {
      if (h.r.contains(x, y)) {
        auto fn = h.fn;  // the action may redraw nothing, but keep it alive while it runs
        fn();
        break;
      }
    }
  }
  if (in) in->setCursor(hover);
  return false;
}

std::pair<int, int> App::Layout(int ow, int oh) {
  return {static_cast<int>(ow * k), static_cast<int>(oh * k)};
}

std::string App::repoDir() const { return joinPath(st.root, m.name()); }

void App::save() { saveState(stPath, st); }

void App::resetOutput(const std::string& text) {
  lines.assign(1, "");
  step = steps = 0;
  stepText = text;
}

void decideGame(App& a) {
  if (a.m.isGame(a.st.game)) {
    a.found = "The folder you chose before";
    return;
  }
  std::string copy = joinPath(a.repoDir(), "game");
  if (a.m.isGame(copy)) {
    a.st.game = copy;
    a.found = "Already in the build folder";
    return;
  }
  auto [g, how] = a.m.findGame();
  a.st.game = g;
  a.found = how;
}

void initApp(App& a) {
  a.lines.assign(1, "");
  a.accent = parseAccent(a.m.accent);
  plat::setEnv("VESSORA_LAUNCHER", "1");
  std::string cfg = plat::configDir();
  if (cfg.empty()) cfg = plat::homeDir();
  if (cfg.empty()) cfg = ".";
  a.stPath = joinPath(cfg, "vessora-launcher", a.m.name() + ".json");
  std::string home = plat::homeDir();
  a.st.root = joinPath(home.empty() ? "." : home, "vessora");
  readState(a.stPath, a.st);
  decideGame(a);
  a.findLaunchers();
  if (!a.launchers.empty()) a.scr = doneScreen;
}

Result<std::unique_ptr<App>> newApp() {
  auto m = loadManifest();
  if (!m) return fail(m.error());
  auto a = std::make_unique<App>();
  a->m = std::move(*m);
  if (Error e = loadFaces(*a)) return fail(e);
  initApp(*a);
  return a;
}

}  // namespace vessora
