// The done screen: Play, shortcuts, the build folder, building again.
#include <algorithm>

#include "core/buildinfo.h"
#include "core/glob.h"
#include "engine/canvas.h"
#include "game/steam.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

std::string playLabel(const std::string& p) { return trf("Play {}", launcherName(p)); }

// Update keeps its default of false, so this sample shows "Rebuild". The launcher names pass
// through joinPath and playLabel just as real ones do in own().
DoneModel DoneModel::sample(const Manifest& m, const std::string& repoDir) {
  DoneModel r;
  r.hint = m.doneHint();
  r.repoDir = repoDir;
  for (const char* l : {"Corvane Uprising (vessora).cmd", "Corvane 2 (vessora).cmd"})
    r.plays.push_back(playLabel(joinPath(repoDir, l)));
  r.steam = true;
  return r;
}

// Only one Play button is ever made here, from an example name for the manifest's pattern. A
// manifest without a pattern returns early with no Play button, while the folder, hint and Steam
// offer are already set.
DoneModel DoneModel::own(const Manifest& m, const std::string& repoDir) {
  DoneModel r;
  r.repoDir = repoDir;
  r.hint = m.doneHint();
  r.steam = true;
  if (m.play.empty()) return r;
  std::string p = joinPath(repoDir, globExample(m.play));
  // A pattern without the launcher's extension ("Corvane*") takes this system's.
  const auto& exts = plat::launcherExts();
  // The extension is compared in lower case, so a differently cased one is not added twice. When
  // none matches the first entry is used, which needs the platform's list to hold at least one.
  if (std::find(exts.begin(), exts.end(), lower(extOf(p))) == exts.end()) p += exts[0];
  std::string name = launcherName(p);
  // A name that is blank or starts with a dot would make a poor label, so the manifest's title
  // stands in.
  r.plays.push_back(isBlank(name) || name[0] == '.' ? trf("Play {}", m.title) : playLabel(p));
  return r;
}

uint64_t DoneModel::hash() const { return Hasher().add(repoDir).add(plays).add(update).add(steam).add(hint).h; }

void draw(Kit& ui, Canvas& dst, const DoneModel& m) {
  ui.text(dst, tr("Ready to play"), 36, 120, 24, boldKind, ui.pal.ink);
  ui.text(dst, ui.fit(trf("Built in {}", m.repoDir), 14, regularKind, 828), 36, 156, 14, regularKind, ui.pal.dim);
  // The action holds the button's position in plays, not its label, so whoever carries it out must
  // keep launchers in the same order. The second button sits at y 268.
  for (size_t i = 0; i < m.plays.size(); i++) ui.button(dst, 36, 196 + 72.0 * i, 420, 58, m.plays[i], true, true, act::Play{i});
  // The column on the right is as wide as its longest label.
  std::string desktop = tr("Add shortcuts to the desktop"), steam = tr("Add to Steam"), folder = tr("Open the build folder"),
              again = m.update ? tr("Update to this version") : tr("Rebuild"), saves = tr("Your saves\u2026");
  double cw = buttonWidth(ui, {desktop, steam, folder, again, saves}, 250, 42, false), cx = 864 - cw;
  ui.button(dst, cx, 196, cw, 42, desktop, false, true, act::Desktop{});
  // y is where the next button goes. With Steam the last three land at 304, 358 and 412; without
  // it they move up by 54 and leave no gap.
  double y = 250;
  if (m.steam) {
    ui.button(dst, cx, y, cw, 42, steam, false, true, act::AddSteam{});
    y += 54;
  }
  ui.button(dst, cx, y, cw, 42, folder, false, true, act::OpenFolder{});
  ui.button(dst, cx, y + 54, cw, 42, again, false, true, act::Rebuild{});
  ui.button(dst, cx, y + 108, cw, 42, saves, false, true, act::ShowSaves{});
  if (!m.hint.empty()) ui.text(dst, ui.fit(m.hint, 14, regularKind, 828), 36, 506, 14, regularKind, ui.pal.dim);
}

}  // namespace vessora
