#include <algorithm>

#include "app.h"
#include "engine/canvas.h"
#include "paths.h"

namespace vessora {

void App::drawWork(Canvas& dst) {
  text(dst, "Building your vessora", 36, 120, 24, boldKind, theme::ink);
  std::string label = steps > 0 ? "Step " + std::to_string(step) + " of " + std::to_string(steps) + ":  " + stepText : stepText;
  text(dst, fit(label, 16, regularKind, 828), 36, 162, 16, regularKind, theme::ink);
  double frac = steps > 0 ? std::max((static_cast<double>(step) - 1) / static_cast<double>(steps), 0.02) : 0.02;
  double bw = frac * 828;
  round(dst, 36, 196, 828, 14, 7, theme::panel);
  round(dst, 36, 196, bw, 14, 7, accent);
  double sweep = 36 + (frame % 90) / 90.0 * bw;
  round(dst, sweep, 196, std::min(bw, 60.0), 14, 7, lighten(accent, 50));
  long long el = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
  text(dst, duration(el) + " so far. The first build is long; you can leave it running.", 36, 222, 14, regularKind,
       theme::dim);
  if (details) {
    round(dst, 36, 256, 828, 250, 8, theme::outPanel);
    size_t first = lines.size() > 14 ? lines.size() - 14 : 0;
    for (size_t i = first; i < lines.size(); i++)
      text(dst, fit(lines[i], 12, monoKind, 796), 52, 268 + 16.5 * (i - first), 12, monoKind, theme::dim);
  }
  button(dst, 36, 518, 160, 40, details ? "Hide details" : "Show details", false, true, [this] { details = !details; });
  button(dst, 704, 518, 160, 40, "Cancel", false, true, [this] { cancel(); });
}

}  // namespace vessora
