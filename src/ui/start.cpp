// The frame every screen shares, and the start screen.
#include "app.h"
#include "buildinfo.h"
#include "engine/canvas.h"

#include <cairo.h>

namespace vessora {

void App::Draw(Canvas& dst) {
  nextHits = {};
  hover = false;
  cairo_t* cr = dst.cr();
  cairo_set_source_rgb(cr, theme::bg.r / 255.0, theme::bg.g / 255.0, theme::bg.b / 255.0);
  cairo_paint(cr);
  rect(dst, 0, 0, 900, 96, theme::header);
  rect(dst, 0, 92, 900, 4, accent);
  text(dst, m.title, 36, 20, 28, boldKind, theme::ink);
  text(dst, "Recompiled for your computer, from your own copy of the game", 36, 58, 15, regularKind, theme::dim);
  double vw = width(version, 13, monoKind);
  text(dst, version, 864 - vw, 26, 13, monoKind, theme::dim);
  {
    std::lock_guard l(mu);
    if (!newTag.empty()) {
      std::string label = newTag + " is out: download";
      double bw = width(label, 15, regularKind) + 32;
      button(dst, 864 - bw, 50, bw, 30, label, false, true, [this] { open(newURL); });
    }
    switch (scr) {
      case startScreen: drawStart(dst); break;
      case workScreen: drawWork(dst); break;
      case doneScreen: drawDone(dst); break;
      case failScreen: drawFail(dst); break;
      case chooseScreen: drawChoose(dst); break;
      default: break;
    }
  }
  if (!msg.empty()) text(dst, fit(msg, 14, regularKind, 828), 36, 548, 14, regularKind, theme::warn);
  if (!shots.empty() && frame % 8 == 7) saveShot(dst);
}

void App::drawStart(Canvas& dst) {
  bool ok = m.isGame(st.game);
  card(dst, 120, 120, "YOUR GAME");
  dot(dst, 62, 167, ok ? theme::good : theme::warn);
  text(dst, ok ? found : m.game.name + " was not found yet", 76, 156, 17, boldKind, theme::ink);
  if (ok) text(dst, fit(st.game, 13, monoKind, 600), 56, 190, 13, monoKind, theme::dim);
  else
    text(dst, "Choose the folder it is installed in: the one with " + m.filesText() + ".", 56, 190, 14, regularKind,
         theme::dim);
  button(dst, 674, 162, 170, 40, "Choose folder\u2026", false, true, [this] { chooseGame(); });
  card(dst, 256, 100, "WHERE TO BUILD IT");
  text(dst, fit(repoDir(), 13, monoKind, 600), 56, 296, 13, monoKind, theme::ink);
  text(dst, "The build stays here; your game folder is not changed.", 56, 320, 14, regularKind, theme::dim);
  button(dst, 674, 288, 170, 40, "Change\u2026", false, true, [this] { chooseRoot(); });
  auto note = wrap(perOS(m.note), 15, regularKind, 828);
  for (size_t i = 0; i < note.size(); i++) text(dst, note[i], 36, 376 + 22.0 * i, 15, regularKind, theme::dim);
  text(dst, "Nothing from the game is downloaded or shared.", 36, 506, 13, regularKind, theme::dim);
  bool enabled = m.isGame(st.game);
  if (!m.choices.empty())
    button(dst, 634, 478, 230, 54, "Choose what to build", true, enabled, [this] { scr = chooseScreen; });
  else
    button(dst, 634, 478, 230, 54, "Build my vessora", true, enabled, [this] { build(); });
}

}  // namespace vessora
