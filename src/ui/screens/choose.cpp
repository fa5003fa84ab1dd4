// The choose screen: which of the port's parts to build.
#include <cairo.h>

#include <algorithm>

#include "engine/canvas.h"
#include "text/i18n.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

// The demo selection takes indexes 0, 4, 8 and so on, so nine choices give three picked ids. The
// count comes from the manifest's own matching of those ids, the same meaning the field has
// elsewhere, and not from the length of the list.
ChooseModel ChooseModel::sample(const Manifest& m) {
  ChooseModel r{m.choices, {}, 0, m.chooseHint()};
  for (size_t i = 0; i < m.choices.size(); i += 4) r.picked.push_back(m.choices[i].id);
  r.count = m.picked(r.picked).size();
  return r;
}

// The card texts go in beside the picked ids because a changed label or note must cause a redraw
// even when the selection stays the same.
uint64_t ChooseModel::hash() const {
  Hasher h;
  for (auto& c : choices) h.add(c.id).add(c.label).add(c.note);
  return h.add(picked).add(count).add(hint).h;
}

// bx and by are the box's top left corner in layout units; cairo works in pixels here, so each
// coordinate and the line width is multiplied by k. Both strokes stay inside the 22 unit box and
// share the point (10, 16).
static void tick(Kit& ui, Canvas& dst, double bx, double by) {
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

void draw(Kit& ui, Canvas& dst, const ChooseModel& m) {
  ui.text(dst, tr("What to build"), 36, 116, 24, boldKind, ui.pal.ink);
  if (!m.hint.empty()) ui.text(dst, ui.fit(m.hint, 14, regularKind, 828), 36, 150, 14, regularKind, ui.pal.dim);
  for (size_t i = 0; i < m.choices.size(); i++) {
    const Choice& c = m.choices[i];
    // Three cards to a row, filled left to right: index 4 is column 1 of row 1, at x 313 and y
    // 244. The third column ends at 856.
    double x = 36 + 277.0 * (i % 3), y = 180 + 64.0 * (i / 3);
    bool ticked = std::find(m.picked.begin(), m.picked.end(), c.id) != m.picked.end();
    Rect r{static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + 266), static_cast<int>(y + 56)};
    Color fill = ui.pal.panel;
    if (ui.over(r)) fill = lighten(ui.pal.panel, 12);
    ui.round(dst, x, y, 266, 56, 8, fill);
    double bx = x + 14, by = y + 17;
    if (!ticked) {
      ui.round(dst, bx, by, 22, 22, 5, ui.pal.edge);
    } else {
      ui.round(dst, bx, by, 22, 22, 5, ui.accent);
      tick(ui, dst, bx, by);
    }
    // Without a note the label moves down 8 units, to the middle of the card.
    ui.text(dst, ui.fit(c.label, 16, boldKind, 206), x + 48, c.note.empty() ? y + 18 : y + 10, 16, boldKind, ui.pal.ink);
    if (!c.note.empty()) ui.text(dst, ui.fit(c.note, 12, regularKind, 206), x + 48, y + 32, 12, regularKind, ui.pal.dim);
    ui.region(r, act::Toggle{c.id}, false, c.label);
  }
  bool all = m.count == m.choices.size();
  std::string back = tr("Back"), none = tr("Select none"), every = tr("Select all");
  std::string build = m.count > 0 ? trf("Build {}", m.count) : tr("Build");
  double bw = buttonWidth(ui, {back}, 160, 40, false), sw = buttonWidth(ui, {none, every}, 160, 40, false),
         mw = buttonWidth(ui, {build}, 200, 54, true);
  ui.button(dst, 36, 518, bw, 40, back, false, true, act::Back{});
  // The action carries the opposite of the present state, so one button serves both ways. Its
  // width was measured over both labels and stays put when the text flips.
  ui.button(dst, 48 + bw, 518, sw, 40, all ? none : every, false, true, act::SelectAll{!all});
  // The right edge is fixed at 864, so a longer label grows the button to the left. It cannot be
  // pressed while the count is 0.
  ui.button(dst, 864 - mw, 510, mw, 54, build, true, m.count > 0, act::Build{});
}

}  // namespace vessora
