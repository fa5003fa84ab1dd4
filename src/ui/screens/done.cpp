// The done screen: Play, shortcuts, the build folder, building again.
#include "core/buildinfo.h"
#include "engine/canvas.h"
#include "game/steam.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

std::string playLabel(const std::string& p) { return trf("Play {}", launcherName(p)); }

DoneModel DoneModel::sample(const std::string& repoDir) {
  DoneModel r;
  r.repoDir = repoDir;
  for (const char* l : {"Corvane Uprising (vessora).cmd", "Corvane 2 (vessora).cmd"})
    r.plays.push_back(playLabel(joinPath(repoDir, l)));
  r.steam = true;
  return r;
}

uint64_t DoneModel::hash() const { return Hasher().add(repoDir).add(plays).add(update).add(steam).h; }

void draw(Kit& ui, Canvas& dst, const DoneModel& m) {
  ui.text(dst, tr("Ready to play"), 36, 120, 24, boldKind, theme::ink);
  ui.text(dst, ui.fit(trf("Built in {}", m.repoDir), 14, regularKind, 828), 36, 156, 14, regularKind, theme::dim);
  for (size_t i = 0; i < m.plays.size(); i++) ui.button(dst, 36, 196 + 72.0 * i, 420, 58, m.plays[i], true, true, act::Play{i});
  // The column on the right is as wide as its longest label.
  std::string desktop = tr("Add shortcuts to the desktop"), steam = tr("Add to Steam"), folder = tr("Open the build folder"),
              again = m.update ? tr("Update to this version") : tr("Rebuild");
  double cw = buttonWidth(ui, {desktop, steam, folder, again}, 250, 42, false), cx = 864 - cw;
  ui.button(dst, cx, 196, cw, 42, desktop, false, true, act::Desktop{});
  double y = 250;
  if (m.steam) {
    ui.button(dst, cx, y, cw, 42, steam, false, true, act::AddSteam{});
    y += 54;
  }
  ui.button(dst, cx, y, cw, 42, folder, false, true, act::OpenFolder{});
  ui.button(dst, cx, y + 54, cw, 42, again, false, true, act::Rebuild{});
  ui.text(dst, tr("In the game: F11 is fullscreen, F12 changes the scaling."), 36, 506, 14, regularKind, theme::dim);
}

}  // namespace vessora
