// The start screen: the game's folder, where to build, the port's note, Build.
#include <algorithm>

#include "platform/cpu.h"
#include "engine/canvas.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

uint64_t StartModel::hash() const {
  return Hasher().add(ok).add(head).add(gameFolder).add(filesText).add(copySay).add(copyTone).add(repoDir).add(say)
      .add(tone).add(cpu).add(note).add(choices).add(build).add(enabled).h;
}

void draw(Kit& ui, Canvas& dst, const StartModel& m) {
  // The cards' buttons share one width, the longest label's; the texts keep clear of them.
  std::string choose = tr("Choose folder\u2026"), look = tr("Where did it look?"), change = tr("Change\u2026");
  double bw = std::max(buttonWidth(ui, {choose, change}, 170, 40, false), buttonWidth(ui, {look}, 170, 26, false, 13));
  double bx = 844 - bw, tw = std::min(600.0, bx - 18 - 56);
  ui.card(dst, 120, 120, tr("YOUR GAME"));
  ui.dot(dst, 62, 167, !m.ok ? ui.pal.warn : m.copyTone == 2 ? ui.pal.bad : ui.pal.good);
  ui.text(dst, ui.fit(m.head, 17, boldKind, tw - 14), 76, 156, 17, boldKind, ui.pal.ink);
  if (m.ok) {
    ui.text(dst, ui.fit(m.gameFolder, 13, monoKind, tw), 56, 190, 13, monoKind, ui.pal.dim);
    Color copyTone = m.copyTone == 2 ? ui.pal.bad : m.copyTone == 1 ? ui.pal.warn : ui.pal.dim;
    if (!m.copySay.empty()) ui.text(dst, ui.fit(m.copySay, 14, regularKind, tw), 56, 212, 14, regularKind, copyTone);
  } else {
    // Two lines at most, clear of the buttons on the right.
    auto lines = ui.wrapAtMost(trf("Choose the folder it is installed in: the one with {}.", m.filesText), 14, regularKind,
                               tw, 2);
    for (size_t i = 0; i < lines.size(); i++) ui.text(dst, lines[i], 56, 184 + 19.0 * i, 14, regularKind, ui.pal.dim);
  }
  ui.button(dst, bx, 162, bw, 40, choose, false, true, act::ChooseGame{});
  if (!m.ok) ui.button(dst, bx, 208, bw, 26, look, false, true, act::ShowPlaces{}, 13);
  ui.card(dst, 256, 100, tr("WHERE TO BUILD IT"));
  ui.text(dst, ui.fit(m.repoDir, 13, monoKind, tw), 56, 292, 13, monoKind, ui.pal.ink);
  Color tone = m.tone == 2 ? ui.pal.bad : m.tone == 1 ? ui.pal.warn : ui.pal.dim;
  auto sl = ui.wrapAtMost(m.say, 14, regularKind, tw, 2);
  for (size_t i = 0; i < sl.size(); i++) ui.text(dst, sl[i], 56, 314 + 18.0 * i, 14, regularKind, tone);
  ui.button(dst, bx, 288, bw, 40, change, false, true, act::ChooseRoot{});
  // A processor the port cannot run on comes first, above the note.
  double noteY = 370;
  size_t noteLines = 5;
  if (!m.cpu.empty()) {
    ui.text(dst, ui.fit(m.cpu, 15, boldKind, 828), 36, noteY, 15, boldKind, ui.pal.bad);
    noteY += 26;
    noteLines = 4;
  }
  // As many lines as fit above the Build button.
  auto note = ui.wrapAtMost(m.note, 15, regularKind, 828, noteLines);
  for (size_t i = 0; i < note.size(); i++) ui.text(dst, note[i], 36, noteY + 21.0 * i, 15, regularKind, ui.pal.dim);
  std::string main = m.choices ? tr("Choose what to build") : m.build;
  double mw = buttonWidth(ui, {main}, 230, 54, true);
  ui.text(dst, ui.fit(tr("Nothing from the game is downloaded or shared."), 13, regularKind, 864 - mw - 16 - 36), 36, 506, 13,
          regularKind, ui.pal.dim);
  if (m.choices) ui.button(dst, 864 - mw, 478, mw, 54, main, true, m.enabled, act::ChooseWhat{});
  else ui.button(dst, 864 - mw, 478, mw, 54, main, true, m.enabled, act::Build{});
}

}  // namespace vessora
