// The fail screen: the reason and its hint, the output's last lines, the log, a report, a
// support file, Try again.
#include <algorithm>

#include "engine/canvas.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

FailModel FailModel::of(const Progress& v, bool log, int copied) {
  FailModel r;
  r.reason = v.reason;
  r.hint = v.hint;
  // The last 12 lines that are not blank, without their trailing blanks.
  for (auto it = v.lines.rbegin(); it != v.lines.rend() && r.tail.size() < 12; ++it) {
    std::string_view t = *it;
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (!isBlank(t)) r.tail.insert(r.tail.begin(), std::string(t));
  }
  r.log = log;
  r.copied = copied;
  return r;
}

FailModel FailModel::sample(bool copied) {
  Progress v = sampleProgress();
  for (const char* l : {"", "[1/11] Checking the tools the pipeline needs", "  Python: py -3",
                        "  Visual Studio 2022 with the C++ tools is not installed.",
                        "  Install the Visual Studio 2022 Build Tools with the C++ workload now (winget, about 3 GB, asks "
                        "for admin)? yes",
                        "",
                        "Setup stopped: the Visual Studio Build Tools did not install. Install them with 'Desktop "
                        "development with C++', then run Setup.cmd again."})
    v.lines.push_back(l);
  v.reason =
      "the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', then run "
      "Setup.cmd again.";
  return of(v, true, copied ? 1 : 0);
}

uint64_t FailModel::hash() const { return Hasher().add(reason).add(hint).add(tail).add(log).add(copied).h; }

void draw(Kit& ui, Canvas& dst, const FailModel& m) {
  ui.text(dst, tr("The build stopped"), 36, 120, 24, boldKind, ui.pal.bad);
  double y = 160;
  for (auto& l : ui.wrap(m.reason, 16, regularKind, 828)) {
    ui.text(dst, l, 36, y, 16, regularKind, ui.pal.ink);
    y += 24;
  }
  // What to do, when the output told: under the reason, two lines at most.
  for (auto& l : ui.wrapAtMost(m.hint, 15, regularKind, 828, 2)) {
    ui.text(dst, l, 36, y, 15, regularKind, ui.pal.warn);
    y += 21;
  }
  double top = std::max(y + 8, 220.0);
  if (506 - top > 0) {
    ui.round(dst, 36, top, 828, 506 - top, 8, ui.pal.outPanel);
    for (size_t i = 0; i < m.tail.size(); i++) {
      double ly = top + 12 + 16.5 * i;
      if (ly >= 490) break;
      ui.text(dst, ui.fit(m.tail[i], 12, monoKind, 796), 52, ly, 12, monoKind, ui.pal.dim);
    }
  }
  // Left to right, each as wide as its label needs; the report's button as wide as the
  // longest of its three labels, so that it does not change size when pressed.
  std::string back = tr("Back"), log = tr("Open the log"), again = tr("Try again"), support = tr("Save a support file");
  std::vector<std::string> copies{tr("Copy a report"), tr("Copied"), tr("Could not copy")};
  double bw = buttonWidth(ui, {back}, 160, 40, false), lw = buttonWidth(ui, {log}, 160, 40, false),
         cw = buttonWidth(ui, copies, 180, 40, false), aw = buttonWidth(ui, {again}, 200, 40, true),
         sw = buttonWidth(ui, {support}, 200, 32, false, 13);
  ui.button(dst, 36, 518, bw, 40, back, false, true, act::Back{});
  ui.button(dst, 48 + bw, 518, lw, 40, log, false, m.log, act::OpenLog{});
  ui.button(dst, 60 + bw + lw, 518, cw, 40, copies[static_cast<size_t>(m.copied)], false, true, act::CopyReport{});
  ui.button(dst, 864 - aw, 518, aw, 40, again, true, true, act::Build{});
  ui.button(dst, 864 - sw, 114, sw, 32, support, false, true, act::SaveSupport{}, 13);
  std::string saves = tr("Your saves\u2026");
  double yw = buttonWidth(ui, {saves}, 120, 32, false, 13);
  ui.button(dst, 852 - sw - yw, 114, yw, 32, saves, false, true, act::ShowSaves{}, 13);
}

}  // namespace vessora
