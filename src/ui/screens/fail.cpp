// The fail screen: the reason, the output's last lines, the log, a report, Try again.
#include <algorithm>

#include "engine/canvas.h"
#include "paths.h"
#include "session.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

FailModel FailModel::of(const Session& s) {
  FailModel r;
  r.reason = s.view.reason;
  // The last 12 lines that are not blank, without their trailing blanks.
  for (auto it = s.view.lines.rbegin(); it != s.view.lines.rend() && r.tail.size() < 12; ++it) {
    std::string_view t = *it;
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (!isBlank(t)) r.tail.insert(r.tail.begin(), std::string(t));
  }
  r.log = !s.logPath.empty();
  r.copied = !s.copiedShown() ? 0 : s.copyOk ? 1 : 2;
  return r;
}

uint64_t FailModel::hash() const { return Hasher().add(reason).add(tail).add(log).add(copied).h; }

void draw(Kit& ui, Canvas& dst, const FailModel& m) {
  ui.text(dst, "The build stopped", 36, 120, 24, boldKind, theme::bad);
  double y = 160;
  for (auto& l : ui.wrap(m.reason, 16, regularKind, 828)) {
    ui.text(dst, l, 36, y, 16, regularKind, theme::ink);
    y += 24;
  }
  double top = std::max(y + 8, 220.0);
  if (506 - top > 0) {
    ui.round(dst, 36, top, 828, 506 - top, 8, theme::outPanel);
    for (size_t i = 0; i < m.tail.size(); i++) {
      double ly = top + 12 + 16.5 * i;
      if (ly >= 490) break;
      ui.text(dst, ui.fit(m.tail[i], 12, monoKind, 796), 52, ly, 12, monoKind, theme::dim);
    }
  }
  ui.button(dst, 36, 518, 160, 40, "Back", false, true, act::Back{});
  ui.button(dst, 208, 518, 160, 40, "Open the log", false, m.log, act::OpenLog{});
  const char* copyLabel = m.copied == 0 ? "Copy a report" : m.copied == 1 ? "Copied" : "Could not copy";
  ui.button(dst, 380, 518, 180, 40, copyLabel, false, true, act::CopyReport{});
  ui.button(dst, 664, 518, 200, 40, "Try again", true, true, act::Build{});
}

}  // namespace vessora
