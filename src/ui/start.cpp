// The frame every screen shares, and the start screen.
#include "app.h"
#include "buildinfo.h"
#include "engine/canvas.h"

#include <cairo.h>

#include <algorithm>

namespace vessora {

void App::Draw(Canvas& dst) {
  ui.begin();
  ui.cursor = cursorDesign();
  cairo_t* cr = dst.cr();
  cairo_set_source_rgb(cr, theme::bg.r / 255.0, theme::bg.g / 255.0, theme::bg.b / 255.0);
  cairo_paint(cr);
  cairo_translate(cr, ui.ox, ui.oy);  // the design centred on a larger screen
  ui.rect(dst, 0, 0, 900, 96, theme::header);
  ui.rect(dst, 0, 92, 900, 4, ui.accent);
  double vw = ui.width(version, 13, monoKind);
  ui.text(dst, version, 864 - vw, 26, 13, monoKind, theme::dim);
  std::string tag;
  {
    std::lock_guard l(mu);
    tag = newTag;
  }
  double titleEnd = 864 - vw - 24;
  std::string label;
  double bw = 0;
  if (!tag.empty()) {
    label = ui.fit(tag, 15, regularKind, 160) + " is out: download";
    bw = ui.width(label, 15, regularKind) + 32;
    titleEnd = std::min(titleEnd, 864 - bw - 24);
  }
  ui.text(dst, ui.fit(m.title, 28, boldKind, titleEnd - 36), 36, 20, 28, boldKind, theme::ink);
  ui.text(dst, "Recompiled for your computer, from your own copy of the game", 36, 58, 15, regularKind, theme::dim);
  switch (scr) {
    case startScreen: drawStart(dst); break;
    case workScreen: drawWork(dst); break;
    case doneScreen: drawDone(dst); break;
    case failScreen: drawFail(dst); break;
    case chooseScreen: drawChoose(dst); break;
    case lookScreen: drawLook(dst); break;
    case folderScreen: drawFolders(dst); break;
    default: break;
  }
  // The header's button comes after the screen's own in the keyboard's order: the first
  // Tab lands on what the screen is for.
  if (!tag.empty())
    ui.button(dst, 864 - bw, 50, bw, 30, label, false, true, [this] {
      std::string url;
      {
        std::lock_guard l(mu);
        url = newURL;
      }
      open(url);
    });
  ui.ring(dst);
  // Below every screen's bottom buttons, clear of the wide ones on the right.
  if (!msg.empty()) ui.text(dst, ui.fit(msg, 14, regularKind, 620), 36, 562, 14, regularKind, theme::warn);
  if (gameMode) {
    // The controller's buttons, as Steam's own screens name them.
    const char* hint = scr == workScreen ? "B Hide details" : "A Choose \u00b7 B Back";
    double hw = ui.width(hint, 13, boldKind);
    ui.text(dst, hint, 864 - hw, 561, 13, boldKind, theme::dim);
  }
  cairo_identity_matrix(cr);
  if (!shots.empty() && frame % 8 == 7) saveShot(dst);
}

namespace {

// FNV-1a, enough to tell one picture's inputs from the next.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  Digest& add(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return add(s.size());
  }
  Digest& add(uint64_t v) {
    for (int i = 0; i < 8; i++) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    return *this;
  }
};

}  // namespace

App::Look App::look() {
  Digest d;
  if (!shots.empty()) return {{d.add(static_cast<uint64_t>(frame)).h, 0, 0}};  // the tour draws every frame
  d.add(static_cast<uint64_t>(scr)).add(msg).add(found).add(st.game).add(st.root).add(st.built);
  d.add(static_cast<uint64_t>(st.picked.has_value()));
  for (auto& p : st.pickedList()) d.add(p);
  d.add(static_cast<uint64_t>(details)).add(static_cast<uint64_t>(ui.k * 1000)).add(logPath);
  for (auto& l : launchers) d.add(l);
  {
    std::lock_guard l(mu);
    d.add(newTag);
  }
  d.add(view.reason).add(view.stepText).add(static_cast<uint64_t>(view.step)).add(static_cast<uint64_t>(view.steps));
  // The output's lines change only with a new snapshot: its number stands for them.
  if (scr == failScreen) d.add(view.version);
  // Hover: which regions of the last frame the cursor is in.
  auto [x, y] = cursorDesign();
  for (auto& h : ui.nextHits) d.add(static_cast<uint64_t>(h.r.contains(x, y)));
  // The game folder's test reads the disk: once a second is enough to notice a change.
  if (scr == startScreen && (now() - gameOkAt >= std::chrono::seconds(1) || gameOkFor != st.game)) {
    gameOk = m.isGame(st.game);
    gameOkFor = st.game;
    gameOkAt = now();
  }
  d.add(static_cast<uint64_t>(gameOk));
  if (scr == startScreen) {
    const Preflight& pf = preflight();
    d.add(pf.problem).add(pf.warning);
  }
  d.add(static_cast<uint64_t>(ui.focus + 1)).add(static_cast<uint64_t>(copiedShown())).add(static_cast<uint64_t>(copyOk));
  d.add(static_cast<uint64_t>(looked.size()));
  if (scr == folderScreen) d.add(folders.hash());
  if (scr != workScreen) return {{d.h, 0, 0}};
  // The work screen moves: its sweep every tick, its clock every second; the output
  // panel follows the newest snapshot while it is shown.
  Digest bar;
  bar.add(static_cast<uint64_t>(frame)).add(view.transfer).add(static_cast<uint64_t>(view.transferFrac * 10000 + 1));
  return {{d.h, bar.h, details ? view.version : 0}};
}

Rect App::band(size_t part) const {
  if (part == 1) return {0, 172, 900, 250};
  if (part == 2) return {36, 262, 864, 506};
  return {0, 0, 900, 580};
}

void App::drawStart(Canvas& dst) {
  bool ok = m.isGame(st.game);
  ui.card(dst, 120, 120, "YOUR GAME");
  ui.dot(dst, 62, 167, ok ? theme::good : theme::warn);
  // The build folder's own copy may be the only one left: the user should know it is used.
  std::string head = !ok ? m.game.name + " was not found yet" : gameIsOwnCopy() ? "Using the copy in the build folder" : found;
  ui.text(dst, ui.fit(head, 17, boldKind, 586), 76, 156, 17, boldKind, theme::ink);
  if (ok) {
    ui.text(dst, ui.fit(st.game, 13, monoKind, 600), 56, 190, 13, monoKind, theme::dim);
  } else {
    // Two lines at most, clear of the buttons on the right.
    auto lines = ui.wrapAtMost("Choose the folder it is installed in: the one with " + m.filesText() + ".", 14,
                               regularKind, 600, 2);
    for (size_t i = 0; i < lines.size(); i++) ui.text(dst, lines[i], 56, 184 + 19.0 * i, 14, regularKind, theme::dim);
  }
  ui.button(dst, 674, 162, 170, 40, "Choose folder\u2026", false, true, [this] { chooseGame(); });
  if (!ok) ui.button(dst, 674, 208, 170, 26, "Where did it look?", false, true, [this] { showLooked(); }, 13);
  ui.card(dst, 256, 100, "WHERE TO BUILD IT");
  ui.text(dst, ui.fit(repoDir(), 13, monoKind, 600), 56, 292, 13, monoKind, theme::ink);
  const Preflight& pf = preflight();
  std::string say = "The build stays here; your game folder is not changed.";
  Color tone = theme::dim;
  if (!pf.problem.empty()) say = pf.problem, tone = theme::bad;
  else if (!pf.warning.empty()) say = pf.warning, tone = theme::warn;
  auto sl = ui.wrapAtMost(say, 14, regularKind, 600, 2);
  for (size_t i = 0; i < sl.size(); i++) ui.text(dst, sl[i], 56, 314 + 18.0 * i, 14, regularKind, tone);
  ui.button(dst, 674, 288, 170, 40, "Change\u2026", false, true, [this] { chooseRoot(); });
  // As many lines as fit above the Build button.
  auto note = ui.wrapAtMost(perOS(m.note), 15, regularKind, 828, 5);
  for (size_t i = 0; i < note.size(); i++) ui.text(dst, note[i], 36, 370 + 21.0 * i, 15, regularKind, theme::dim);
  ui.text(dst, "Nothing from the game is downloaded or shared.", 36, 506, 13, regularKind, theme::dim);
  bool enabled = ok && pf.problem.empty();
  if (!m.choices.empty())
    ui.button(dst, 634, 478, 230, 54, "Choose what to build", true, enabled, [this] { scr = chooseScreen; });
  else
    ui.button(dst, 634, 478, 230, 54, "Build my vessora", true, enabled, [this] { build(); });
}

}  // namespace vessora
