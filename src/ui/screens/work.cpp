// The work screen: the step, the transfer, the bar with its sweep, the clock, the output.
#include <algorithm>

#include "engine/canvas.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

// A start later than now counts as zero, so the result stays within 0 to 89. At 3500 ms, 3500 * 30
// / 1000 is 105, and the remainder by 90 is 15: the second pass has begun.
int sweepAt(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return static_cast<int>(std::max<long long>(0, ms) * 30 / 1000 % 90);  // 90 places over three seconds
}

WorkModel WorkModel::of(const Progress& v, bool details, int sweep, long long elapsed) {
  WorkModel r;
  r.label = v.steps > 0 ? trf("Step {} of {}:  {}", v.step, v.steps, v.stepText) : v.stepText;
  r.details = details;
  r.bar.transfer = v.transfer;
  // The archive being fetched or unpacked: its share fills the bar when it is known.
  r.bar.known = !v.transfer.empty() && v.transferFrac >= 0;
  // Without a known share the bar counts finished steps, not the running one: step 4 of 11 gives
  // 3/11, about 0.27. Zero steps give 0, which also avoids dividing by zero.
  r.bar.frac = r.bar.known ? v.transferFrac
                           : v.steps > 0 ? (static_cast<double>(v.step) - 1) / static_cast<double>(v.steps) : 0;
  // With a known share the ticking position is left out, so it does not change Bar::hash while
  // draw shows no sweep.
  if (!r.bar.known) r.bar.sweep = sweep;
  r.bar.elapsed = elapsed;
  if (details) {
    // Only the newest 14 lines are kept: of 20, the first 6 are skipped. Draw does not limit the
    // rows itself; the fourteenth starts at 273 + 13 * 16.5 = 487.5, inside the panel that ends at
    // 506.
    size_t first = v.lines.size() > 14 ? v.lines.size() - 14 : 0;
    r.lines.assign(v.lines.begin() + static_cast<std::ptrdiff_t>(first), v.lines.end());
  }
  return r;
}

Progress sampleProgress() {
  Progress v;
  v.lines = {
      "[2/11] Copying your copy of Corvane 2 into game\\",
      "  Already in game\\ (skipping).",
      "",
      "[3/11] Corvane Uprising: analysing cvgame.exe (seconds)",
      "  Already done (skipping).",
      "",
      "[4/11] Corvane Uprising: finding every function (about 15 minutes, once)",
      "  Disassembling...",
  };
  v.step = 4;
  v.steps = 11;
  v.stepText = "Corvane Uprising: finding every function (about 15 minutes, once)";
  return v;
}

WorkModel WorkModel::sample(const Manifest& m, Sample which, int sweep) {
  Progress v = sampleProgress();
  // Zero steps make of() use the step's text alone as the label, without "Step 4 of 11".
  if (which == Sample::download) {
    // A source archive on its way, its size known.
    v.step = v.steps = 0;
    v.stepText = m.gettingSource();
    v.transfer = downloadLine(m.sources.empty() ? m.repo : m.sources[0].repo, 12400000, 48000000, 5100000);
    v.transferFrac = 12.4 / 48;
  }
  WorkModel r = of(v, which == Sample::details, sweep, 754);
  r.heading = m.buildingHeading();
  return r;
}

uint64_t WorkModel::Bar::hash() const { return Hasher().add(transfer).add(frac).add(known).add(sweep).add(elapsed).h; }
// Covers neither the bar nor the output lines, so noticing every change takes all three hashes.
uint64_t WorkModel::hash() const { return Hasher().add(heading).add(label).add(details).h; }
// Hidden output hashes to 0 whatever the lines hold.
uint64_t WorkModel::outputHash() const { return details ? Hasher().add(lines).h : 0; }

void draw(Kit& ui, Canvas& dst, const WorkModel& m) {
  ui.text(dst, ui.fit(m.heading, 24, boldKind, 828), 36, 112, 24, boldKind, ui.pal.ink);
  ui.text(dst, ui.fit(m.label, 16, regularKind, 828), 36, 150, 16, regularKind, ui.pal.ink);
  const auto& b = m.bar;
  if (!b.transfer.empty()) ui.text(dst, ui.fit(b.transfer, 14, regularKind, 828), 36, 176, 14, regularKind, ui.pal.dim);
  // The lower limit keeps a start visible: at fraction 0 the fill is 0.02 * 828, about 16.6 wide,
  // still more than its height of 14.
  double bw = std::clamp(b.frac, 0.02, 1.0) * 828;
  ui.round(dst, 36, 202, 828, 14, 7, ui.pal.panel);
  ui.round(dst, 36, 202, bw, 14, 7, ui.accent);
  if (!b.known && b.sweep >= 0) {
    // The position scales with the filled part, not the whole track: place 45 starts halfway along
    // the fill.
    double sweep = 36 + b.sweep / 90.0 * bw;
    ui.round(dst, sweep, 202, std::min(bw, 60.0), 14, 7, lighten(ui.accent, 50));
  }
  ui.text(dst, ui.fit(trf("{} so far. The first build is long; you can leave it running.", duration(b.elapsed)), 14, regularKind, 828),
          36, 228, 14, regularKind, ui.pal.dim);
  if (m.details) {
    ui.round(dst, 36, 262, 828, 244, 8, ui.pal.outPanel);
    for (size_t i = 0; i < m.lines.size(); i++)
      ui.text(dst, ui.fit(m.lines[i], 12, monoKind, 796), 52, 273 + 16.5 * static_cast<double>(i), 12, monoKind,
              ui.pal.dim);
  }
  std::string hide = tr("Hide details"), show = tr("Show details"), cancel = tr("Cancel");
  // Measuring both labels keeps the button's width the same when the details are toggled.
  double dw = buttonWidth(ui, {hide, show}, 160, 40, false), cw = buttonWidth(ui, {cancel}, 160, 40, false);
  ui.button(dst, 36, 518, dw, 40, m.details ? hide : show, false, true, act::Details{});
  ui.button(dst, 864 - cw, 518, cw, 40, cancel, false, true, act::Cancel{});
}

}  // namespace vessora
