// The done screen: Play, shortcuts, the build folder, building again.
#include "buildinfo.h"
#include "engine/canvas.h"
#include "session.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

DoneModel DoneModel::of(const Session& s) {
  DoneModel r;
  r.repoDir = s.repoDir();
  for (auto& l : s.launchers) r.plays.push_back(playLabel(l));
  r.update = !s.st.built.empty() && s.st.built != commit;
  r.steam = s.steamReady;
  return r;
}

uint64_t DoneModel::hash() const { return Hasher().add(repoDir).add(plays).add(update).add(steam).h; }

void draw(Kit& ui, Canvas& dst, const DoneModel& m) {
  ui.text(dst, "Ready to play", 36, 120, 24, boldKind, theme::ink);
  ui.text(dst, ui.fit("Built in " + m.repoDir, 14, regularKind, 828), 36, 156, 14, regularKind, theme::dim);
  for (size_t i = 0; i < m.plays.size(); i++) ui.button(dst, 36, 196 + 72.0 * i, 420, 58, m.plays[i], true, true, act::Play{i});
  ui.button(dst, 614, 196, 250, 42, "Add shortcuts to the desktop", false, true, act::Desktop{});
  double y = 250;
  if (m.steam) {
    ui.button(dst, 614, y, 250, 42, "Add to Steam", false, true, act::AddSteam{});
    y += 54;
  }
  ui.button(dst, 614, y, 250, 42, "Open the build folder", false, true, act::OpenFolder{});
  ui.button(dst, 614, y + 54, 250, 42, m.update ? "Update to this version" : "Rebuild", false, true, act::Rebuild{});
  ui.text(dst, "In the game: F11 is fullscreen, F12 changes the scaling.", 36, 506, 14, regularKind, theme::dim);
}

}  // namespace vessora
