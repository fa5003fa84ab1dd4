/*
 * Draws three screens: the finished build with its launchers, the stopped build with its reason
 * and last output, and the places searched for the game. Each draw reads the App's fields, places
 * things in design units and registers button actions that start work or set scr to leave. The log
 * tail and the search list stop above the bottom row of buttons.
 */
#include "app.h"
#include "buildinfo.h"
#include "engine/canvas.h"
#include "paths.h"

namespace vessora {

void App::drawDone(Canvas& dst) {
  ui.text(dst, "Ready to play", 36, 120, 24, boldKind, theme::ink);
  ui.text(dst, ui.fit("Built in " + repoDir(), 14, regularKind, 828), 36, 156, 14, regularKind, theme::dim);
  for (size_t i = 0; i < launchers.size(); i++) {
    std::string p = launchers[i];
    ui.button(dst, 36, 196 + 72.0 * i, 420, 58, playLabel(p), true, true, [this, p] { play(p); });
  }
  ui.button(dst, 614, 196, 250, 42, "Add shortcuts to the desktop", false, true, [this] { desktop(); });
  // The next free slot in the right column: without the Steam button, the two buttons below move
  // up by 54.
  double y = 250;
  if (steamReady) {
    ui.button(dst, 614, y, 250, 42, "Add to Steam", false, true, [this] { addSteam(); });
    y += 54;
  }
  ui.button(dst, 614, y, 250, 42, "Open the build folder", false, true, [this] { open(repoDir()); });
  // With no recorded build the label stays "Rebuild"; either way the button only returns to the
  // start screen.
  bool update = !st.built.empty() && st.built != commit;
  ui.button(dst, 614, y + 54, 250, 42, update ? "Update to this version" : "Rebuild", false, true, [this] { scr = startScreen; });
  ui.text(dst, "In the game: F11 is fullscreen, F12 changes the scaling.", 36, 506, 14, regularKind, theme::dim);
}

void App::drawFail(Canvas& dst) {
  ui.text(dst, "The build stopped", 36, 120, 24, boldKind, theme::bad);
  double y = 160;
  for (auto& l : ui.wrap(view.reason, 16, regularKind, 828)) {
    ui.text(dst, l, 36, y, 16, regularKind, theme::ink);
    y += 24;
  }
  // The log panel starts 8 below the reason but no higher than 220: one line of reason gives 220,
  // five give 288. A reason long enough to reach 506 leaves no panel.
  double top = std::max(y + 8, 220.0);
  if (506 - top > 0) {
    ui.round(dst, 36, top, 828, 506 - top, 8, theme::outPanel);
    // The last 12 lines that are not blank, without their trailing blanks; views, not copies.
    std::vector<std::string_view> tail;
    // Walks from the newest line back so that it can stop at twelve; inserting at the front puts
    // them in reading order again.
    for (auto it = view.lines.rbegin(); it != view.lines.rend() && tail.size() < 12; ++it) {
      std::string_view t = *it;
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      if (!isBlank(t)) tail.insert(tail.begin(), t);
    }
    for (size_t i = 0; i < tail.size(); i++) {
      double ly = top + 12 + 16.5 * i;
      if (ly >= 490) break;
      ui.text(dst, ui.fit(tail[i], 12, monoKind, 796), 52, ly, 12, monoKind, theme::dim);
    }
  }
  ui.button(dst, 36, 518, 160, 40, "Back", false, true, [this] { scr = startScreen; });
  ui.button(dst, 208, 518, 160, 40, "Open the log", false, !logPath.empty(), [this] { open(logPath); });
  // The outcome in copyOk counts only while copiedShown() holds; otherwise the button offers the
  // copy.
  const char* copyLabel = !copiedShown() ? "Copy a report" : copyOk ? "Copied" : "Could not copy";
  ui.button(dst, 380, 518, 180, 40, copyLabel, false, true, [this] { copyReport(); });
  ui.button(dst, 664, 518, 200, 40, "Try again", true, true, [this] { build(); });
}

void App::drawLook(Canvas& dst) {
  ui.text(dst, ui.fit("Where the installer looked for " + m.game.name, 24, boldKind, 828), 36, 112, 24, boldKind,
          theme::ink);
  ui.text(dst, ui.fit("In this order; the first folder that holds " + m.filesText() + " is used.", 14, regularKind, 828),
          36, 148, 14, regularKind, theme::dim);
  // Two lines a place: what and what was found, then the folder itself.
  double y = 180;
  size_t shown = 0;
  for (auto& l : looked) {
    // A place that would pass 500 is still drawn if it is the last one, since the "more" line
    // would take its spot anyway. Eight places all show; nine show seven and "2 more".
    if (y + 42 > 500 && shown + 1 < looked.size()) break;
    ui.dot(dst, 44, y + 9, l.found ? theme::good : theme::dim);
    std::string head = l.where + ": " + l.what;
    ui.text(dst, ui.fit(head, 14, regularKind, 812), 56, y, 14, regularKind, theme::ink);
    if (!l.path.empty()) ui.text(dst, ui.fit(l.path, 12, monoKind, 812), 56, y + 19, 12, monoKind, theme::dim);
    y += 42;
    shown++;
  }
  if (shown < looked.size())
    ui.text(dst, "\u2026 and " + std::to_string(looked.size() - shown) + " more", 56, y, 14, regularKind, theme::dim);
  ui.button(dst, 36, 518, 160, 40, "Back", false, true, [this] { scr = startScreen; });
  ui.button(dst, 664, 518, 200, 40, "Choose folder\u2026", true, true, [this] { chooseGame(); });
}

}  // namespace vessora
