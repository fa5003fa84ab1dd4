#include "app.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>

#include "engine/canvas.h"
#include "text/i18n.h"
#include "game/steam.h"
#include "session/view.h"
#include "ui/hash.h"

namespace vessora {

App::App(std::unique_ptr<Session> session) : owned(std::move(session)), s(*owned) {
  ui.accent = parseAccent(s.m->accent);
}

void App::attach(Input* input) {
  in = input;
  if (in) {
    // How the system asks to draw, read as the window opens.
    still = plat::reducedMotion();
    if (auto c = plat::highContrast()) contrast(*c);
  }
  s.aftercare.setClipboard([this](const std::string& text) { return in && in->setClipboard(text); });
}

std::pair<int, int> App::cursorDesign() {
  if (!in) return {-1, -1};
  auto [cx, cy] = in->cursor();
  return {static_cast<int>(std::trunc((cx - ui.ox) / ui.k)), static_cast<int>(std::trunc((cy - ui.oy) / ui.k))};
}

bool App::Update() {
  if ((in && in->closeRequested()) || s.quitting) {
    s.tick();
    // The setup's tree is killed in the background; the application's end waits for it.
    if (s.view().pid != 0) s.run.cancel();
    return true;
  }
  // Keys and clicks act on the screen the user saw, by the last picture's regions, before
  // this tick brings what happened since (a build's end turning Cancel into the done screen).
  ui.hits = ui.nextHits;
  if (in) {
    Screen was = s.scr;
    for (Key k : in->keys()) {
      key(k);
      if (s.scr != was) break;  // the rest belonged to the screen that went
    }
    if (std::string t = in->typed(); !t.empty() && s.scr == folderScreen && s.scr == was)
      if (int r = s.picking.typeAhead(t, s.now()); r >= 0) ui.focus = r;
  }
  takeAccess();
  // A screen reader reads from the focus: a screen it sees open owes it one, on its primary
  // button (where the fail screen's reason is its description), wherever the last one was.
  if (accessOn_ && s.scr != focusScr_) focusOwed_ = true;
  // A new screen starts its focus (when there is one) at its own first element.
  if (s.scr != focusScr_ && ui.focus >= 0) ui.focus = 0;
  focusScr_ = s.scr;
  // (Before the first picture there are no regions yet: Game Mode's ring from the start stays.)
  if (ui.focus >= static_cast<int>(ui.hits.size()) && !(gameMode && ui.hits.empty()))
    ui.focus = ui.hits.empty() ? -1 : static_cast<int>(ui.hits.size()) - 1;
  if (in && in->leftHeld() == 1) {
    ui.focus = -1;  // the mouse took over
    auto [x, y] = cursorDesign();
    for (auto& h : ui.hits) {
      if (h.r.contains(x, y)) {
        Action a = h.act;  // apply may start a frame that replaces the regions
        s.apply(a);
        break;
      }
    }
  }
  s.tick();
  if (in) in->setCursor(ui.hover);
  s.watch();
  return false;
}

void App::key(Key k) {
  int n = static_cast<int>(ui.hits.size());
  switch (k) {
    case Key::next: ui.focus = n == 0 ? -1 : (ui.focus + 1) % n; break;
    case Key::prev: ui.focus = n == 0 ? -1 : ui.focus <= 0 ? n - 1 : ui.focus - 1; break;
    case Key::press:
      // Nothing focused: the screen's primary button, as a dialog's default one; a screen
      // without one (or with it disabled) shows where the focus starts instead.
      if (ui.focus < 0) {
        auto p = std::find_if(ui.hits.begin(), ui.hits.end(), [](const Hit& h) { return h.primary; });
        ui.focus = n == 0 ? -1 : 0;
        if (p == ui.hits.end()) break;
        ui.focus = static_cast<int>(p - ui.hits.begin());
      }
      if (ui.focus >= 0 && ui.focus < n) {
        Action a = ui.hits[static_cast<size_t>(ui.focus)].act;
        s.apply(a);
      }
      break;
    case Key::back:
      // Never a cancel: a build is stopped only by its own button.
      s.apply(backOf(s));
      break;
  }
}

std::pair<int, int> App::place(double k, int w, int h) {
  if (!gameMode) {
    ui.k = k;
    return {static_cast<int>(w * k), static_cast<int>(h * k)};
  }
  // Full screen: the design scaled to fit and centred.
  ui.k = std::max(0.1, std::min(w / 900.0, h / 580.0));
  ui.ox = std::floor((w - 900 * ui.k) / 2);
  ui.oy = std::floor((h - 580 * ui.k) / 2);
  return {w, h};
}

void App::contrast(const plat::Contrast& c) {
  ui.pal = paletteOf(c);
  ui.accent = ui.pal.highlight;
}

Palette paletteOf(const plat::Contrast& c) {
  auto col = [](uint32_t v) {
    return Color{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 255};
  };
  return Palette::highContrast(col(c.window), col(c.text), col(c.face), col(c.faceText), col(c.highlight),
                               col(c.highlightText), col(c.gray));
}

Frame App::frame() {
  Frame f = frameOf(s);
  // A still bar: its fill alone, no sweep over it.
  if (auto* w = std::get_if<WorkModel>(&f.screen); w && still) w->bar.sweep = -1;
  return f;
}

void App::Draw(Canvas& dst) {
  ui.begin();
  // A screen that came within the last tick (a build's end) is told from its primary button
  // now: a still screen may see no tick before the reader reads it.
  if (accessOn_ && s.scr != focusScr_) focusOwed_ = true;
  ui.cursor = cursorDesign();
  cairo_t* cr = dst.cr();
  if (ui.ox != 0 || ui.oy != 0) {
    // The design centred on a larger screen, the margins in the background's colour.
    cairo_set_source_rgb(cr, ui.pal.bg.r / 255.0, ui.pal.bg.g / 255.0, ui.pal.bg.b / 255.0);
    cairo_paint(cr);
    cairo_translate(cr, ui.ox, ui.oy);
  }
  drawn_ = frame();
  std::vector<Box>* keep = ui.boxes;
  if (accessOn_) {
    accessBoxes_.clear();
    ui.boxes = &accessBoxes_;
  }
  draw(ui, dst, drawn_);
  if (accessOn_ && focusOwed_ && !ui.nextHits.empty()) {
    // The screen reader's first focus: the primary button where there is one, as Enter
    // alone would press it; drawn again with its ring.
    auto p = std::find_if(ui.nextHits.begin(), ui.nextHits.end(), [](const Hit& h) { return h.primary; });
    ui.focus = p == ui.nextHits.end() ? 0 : static_cast<int>(p - ui.nextHits.begin());
    focusOwed_ = false;
    accessBoxes_.clear();
    ui.begin();
    draw(ui, dst, drawn_);
  }
  ui.boxes = keep;
  if (accessOn_) publishAccess();
  if (gameMode) {
    // The controller's buttons, as Steam's own screens name them.
    // TRANSLATORS: A and B are the controller's buttons; keep the letters.
    std::string hint = s.scr == workScreen ? tr("B Hide details") : tr("A Choose \u00b7 B Back");
    double hw = ui.width(hint, 13, boldKind);
    ui.text(dst, hint, 864 - hw, 561, 13, boldKind, ui.pal.dim);
  }
  cairo_identity_matrix(cr);
}

Digest App::digest() { return digestOf(frame()); }

Digest App::drawnDigest() { return digestOf(drawn_); }

Digest App::digestOf(const Frame& f) {
  Hasher d;
  d.add(f.header.hash()).add(static_cast<uint64_t>(f.screen.index())).add(f.msg);
  std::visit([&](const auto& m) { d.add(m.hash()); }, f.screen);
  d.add(static_cast<uint64_t>(ui.k * 1000)).add(ui.focus + 1).add(accessOn_);
  // Hover: which regions of the last frame the cursor is in.
  auto [x, y] = cursorDesign();
  for (auto& h : ui.nextHits) d.add(h.r.contains(x, y));
  auto* w = std::get_if<WorkModel>(&f.screen);
  if (!w) return {{d.h, 0, 0}};
  return {{d.h, w->bar.hash(), w->outputHash()}};
}

PixelBox App::changed(const Digest& from, const Digest& to, int w, int h) const {
  // Part 1 is the work screen's bar and clock, part 2 its output panel.
  constexpr Rect bands[] = {{0, 0, 900, 580}, WorkModel::barBand, WorkModel::outputBand};
  Rect r{900, 580, 0, 0};
  for (size_t i = 0; i < from.parts.size(); i++) {
    if (from.parts[i] == to.parts[i]) continue;
    const Rect& b = bands[i];
    r = {std::min(r.minX, b.minX), std::min(r.minY, b.minY), std::max(r.maxX, b.maxX), std::max(r.maxY, b.maxY)};
  }
  if (r.minX >= r.maxX) return {};
  PixelBox p;
  p.x = static_cast<int>(ui.ox + r.minX * ui.k);
  p.y = static_cast<int>(ui.oy + r.minY * ui.k);
  p.w = std::min(w, static_cast<int>(std::ceil(ui.ox + r.maxX * ui.k))) - p.x;
  p.h = std::min(h, static_cast<int>(std::ceil(ui.oy + r.maxY * ui.k))) - p.y;
  return p;
}

Result<std::unique_ptr<App>> newApp() {
  auto s = newSession();
  if (!s) return fail(s.error());
  auto a = std::make_unique<App>(std::move(*s));
  if (Error e = a->ui.load()) return fail(e);
  a->gameMode = gameMode();
  if (a->gameMode) a->ui.focus = 0;  // a controller is the pointer: the ring shows from the start
  return a;
}

}  // namespace vessora
