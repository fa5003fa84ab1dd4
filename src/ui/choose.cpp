/*
 * Draws the screen where build choices are ticked and changes the selection behind it. Drawing
 * reads the selection from st, lays the choices out as tiles and registers a click action for
 * each. Those actions run later: they edit st.picked, go back or start the build, and the next
 * draw shows the result.
 */
#include <cairo.h>

#include <algorithm>

#include "app.h"
#include "engine/canvas.h"

namespace vessora {

void App::toggle(const std::string& id) {
  // An unset selection becomes an empty list first, so toggling on it leaves just id picked.
  auto& p = st.picked;
  if (!p) p.emplace();
  auto it = std::find(p->begin(), p->end(), id);
  if (it != p->end()) p->erase(it);
  else p->push_back(id);
}

void App::drawChoose(Canvas& dst) {
  ui.text(dst, "What to build", 36, 116, 24, boldKind, theme::ink);
  ui.text(dst, "Tick what you want. Each downloads its own toolchain the first time, so fewer is faster.", 36, 150, 14,
       regularKind, theme::dim);
  const auto& picked = st.pickedList();
  for (size_t i = 0; i < m.choices.size(); i++) {
    const Choice& c = m.choices[i];
    // Three tiles to a row, in design units: i = 4 is column 1 of row 1, so x = 313 and y = 244.
    double x = 36 + 277.0 * (i % 3), y = 180 + 64.0 * (i / 3);
    bool ticked = std::find(picked.begin(), picked.end(), c.id) != picked.end();
    Rect r{static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + 266), static_cast<int>(y + 56)};
    Color fill = theme::panel;
    if (ui.over(r)) fill = lighten(theme::panel, 12);
    ui.round(dst, x, y, 266, 56, 8, fill);
    double bx = x + 14, by = y + 17;
    if (!ticked) {
      ui.round(dst, bx, by, 22, 22, 5, theme::edge);
    } else {
      ui.round(dst, bx, by, 22, 22, 5, ui.accent);
      // The ui calls scale by k themselves; these direct cairo calls have to do it on each
      // coordinate.
      double k = ui.k;
      cairo_t* cr = dst.cr();
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 2.5 * k);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      cairo_move_to(cr, (bx + 5) * k, (by + 11) * k);
      cairo_line_to(cr, (bx + 10) * k, (by + 16) * k);
      cairo_stroke(cr);
      cairo_move_to(cr, (bx + 10) * k, (by + 16) * k);
      cairo_line_to(cr, (bx + 17) * k, (by + 6) * k);
      cairo_stroke(cr);
    }
    ui.text(dst, ui.fit(c.label, 16, boldKind, 206), x + 48, c.note.empty() ? y + 18 : y + 10, 16, boldKind, theme::ink);
    if (!c.note.empty()) ui.text(dst, ui.fit(c.note, 12, regularKind, 206), x + 48, y + 32, 12, regularKind, theme::dim);
    // The id is copied because the action runs after this loop's c is gone.
    ui.region(r, [this, id = c.id] { toggle(id); });
  }
  size_t n = m.picked(picked).size();
  bool all = n == m.choices.size();
  ui.button(dst, 36, 518, 160, 40, "Back", false, true, [this] { scr = startScreen; });
  ui.button(dst, 208, 518, 160, 40, all ? "Select none" : "Select all", false, true, [this, all] {
    // Selecting none leaves the selection unset, not an empty list.
    st.picked.reset();
    if (!all) {
      st.picked.emplace();
      for (auto& c : m.choices) st.picked->push_back(c.id);
    }
  });
  ui.button(dst, 664, 510, 200, 54, n > 0 ? "Build " + std::to_string(n) : "Build", true, n > 0, [this] { build(); });
}

}  // namespace vessora
