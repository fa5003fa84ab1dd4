/*
 * Paints one frame of the build screen from the progress in view and keeps no drawing state of its
 * own. The toggle button only flips details, and the next frame drawn shows or hides the output
 * panel. Texts and bar share a column 828 wide from x 36.
 */
#include <algorithm>

#include "app.h"
#include "engine/canvas.h"
#include "paths.h"

namespace vessora {

void App::drawWork(Canvas& dst) {
  ui.text(dst, "Building your vessora", 36, 112, 24, boldKind, theme::ink);
  const Progress& v = view;
  std::string label =
      v.steps > 0 ? "Step " + std::to_string(v.step) + " of " + std::to_string(v.steps) + ":  " + v.stepText : v.stepText;
  ui.text(dst, ui.fit(label, 16, regularKind, 828), 36, 150, 16, regularKind, theme::ink);
  // The archive being fetched or unpacked; its share fills the bar when it is known.
  if (!v.transfer.empty()) ui.text(dst, ui.fit(v.transfer, 14, regularKind, 828), 36, 176, 14, regularKind, theme::dim);
  // A negative transferFrac means the share is unknown; the bar then falls back to the steps.
  bool known = !v.transfer.empty() && v.transferFrac >= 0;
  // Only finished steps count: step 3 of 5 gives 2/5, a bar 331.2 wide.
  double frac = known ? v.transferFrac
                      : v.steps > 0 ? (static_cast<double>(v.step) - 1) / static_cast<double>(v.steps) : 0;
  // The lower bound keeps 16.56 units visible, wider than the two rounded ends of radius 7.
  double bw = std::clamp(frac, 0.02, 1.0) * 828;
  ui.round(dst, 36, 202, 828, 14, 7, theme::panel);
  ui.round(dst, 36, 202, bw, 14, 7, ui.accent);
  if (!known) {
    double sweep = 36 + (frame % 90) / 90.0 * bw;
    ui.round(dst, sweep, 202, std::min(bw, 60.0), 14, 7, lighten(ui.accent, 50));
  }
  long long el = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  ui.text(dst, duration(el) + " so far. The first build is long; you can leave it running.", 36, 228, 14, regularKind,
       theme::dim);
  if (details) {
    ui.round(dst, 36, 262, 828, 244, 8, theme::outPanel);
    // With 20 lines first is 6, so the newest 14 fill the panel from its top row.
    size_t first = v.lines.size() > 14 ? v.lines.size() - 14 : 0;
    for (size_t i = first; i < v.lines.size(); i++)
      ui.text(dst, ui.fit(v.lines[i], 12, monoKind, 796), 52, 273 + 16.5 * static_cast<double>(i - first), 12, monoKind,
              theme::dim);
  }
  ui.button(dst, 36, 518, 160, 40, details ? "Hide details" : "Show details", false, true, [this] { details = !details; });
  ui.button(dst, 704, 518, 160, 40, "Cancel", false, true, [this] { cancel(); });
}

}  // namespace vessora
