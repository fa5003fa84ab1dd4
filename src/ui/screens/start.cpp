// The start screen: the game's folder, where to build, the port's note, Build.
#include <algorithm>
#include <filesystem>

#include "game/cpu.h"
#include "engine/canvas.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "session/session.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

StartModel StartModel::of(const Session& s) { return of(s, s.preflight()); }

StartModel StartModel::of(const Session& s, const Preflight& pf) {
  const Manifest& m = *s.m;
  StartModel r;
  r.ok = s.gameFound();
  const CopyCheck::Seen& copy = s.copy;
  // The build folder's own copy may be the only one left: the user should know it is used.
  bool own = s.gameIsOwnCopy();
  r.head = !r.ok                           ? trf("{} was not found yet", m.game.name)
           : !copy.verdict.version.empty() ? copyHeadline(copy.verdict.version, own ? "Already in the build folder" : s.found)
           : own                           ? tr("Using the copy in the build folder")
                                           : tr(s.found);
  if (r.ok) r.gameFolder = s.st.game;
  else r.filesText = m.filesText();
  // The version check: its progress while the copy is hashed, then what it found.
  if (r.ok && !copy.done) r.copySay = trf("Checking your copy\u2026 {} %", static_cast<int>(copy.frac * 100));
  else if (r.ok && !copy.verdict.problem.empty()) r.copySay = copy.verdict.problem, r.copyTone = 2;
  else if (r.ok && !copy.verdict.warning.empty()) r.copySay = copy.verdict.warning, r.copyTone = 1;
  r.cpu = cpuProblem(m.cpu);
  r.repoDir = s.repoDir();
  r.say = tr("The build stays here; your game folder is not changed.");
  if (!pf.problem.empty()) r.say = pf.problem, r.tone = 2;
  else if (!pf.warning.empty()) r.say = pf.warning, r.tone = 1;
  r.note = perOS(m.note);
  r.choices = !m.choices.empty();
  r.enabled = r.ok && pf.problem.empty() && r.cpu.empty() && copy.done && copy.verdict.problem.empty();
  return r;
}

namespace {

// A Steam library in the temporary folder with the game's files (empty) in its place.
std::string fakeSteamLibrary(const Manifest& m) {
  std::string dir = joinPath(plat::tempDir(), "SteamLibrary", "steamapps", "common");
  if (!m.game.steam.empty()) dir = joinPath(dir, m.game.steam);
  std::error_code ec;
  std::filesystem::create_directories(pathOf(dir), ec);
  for (auto& f : m.game.files) {
    std::string n = f.substr(0, f.find('|'));
    std::string name;
    for (char c : n) {
      if (c == '*') name += "game";
      else if (c == '?') name += 'x';
      else name += c;
    }
    std::string file = joinPath(dir, name);
    std::filesystem::create_directories(pathOf(dirName(file)), ec);  // "data/level1.pak" and the like
    (void)File::create(file, 0644);
  }
  return dir;
}

}  // namespace

StartModel StartModel::sample(Session& s, Sample which) {
  s.scr = startScreen;
  if (which == Sample::notFound) {
    s.st.game.clear();
  } else {
    s.st.game = fakeSteamLibrary(*s.m);
    s.found = "Found in your Steam library";
  }
  if (which == Sample::smallDrive) {
    // A drive with less room than a build needs: twice its free space.
    std::error_code ec;
    auto sp = std::filesystem::space(pathOf(plat::tempDir()), ec);
    s.st.root = plat::tempDir();
    auto m = std::make_shared<Manifest>(*s.m);
    m->space = ec ? 1000000000ull : std::max<unsigned long long>(1, (sp.available >> 20) * 2);
    s.m = m;
  }
  // The probe's answer now, not when a background probe comes back.
  return of(s, checkRoot(*s.m, s.repoDir()));
}

uint64_t StartModel::hash() const {
  return Hasher().add(ok).add(head).add(gameFolder).add(filesText).add(copySay).add(copyTone).add(repoDir).add(say)
      .add(tone).add(cpu).add(note).add(choices).add(enabled).h;
}

void draw(Kit& ui, Canvas& dst, const StartModel& m) {
  // The cards' buttons share one width, the longest label's; the texts keep clear of them.
  std::string choose = tr("Choose folder\u2026"), look = tr("Where did it look?"), change = tr("Change\u2026");
  double bw = std::max(buttonWidth(ui, {choose, change}, 170, 40, false), buttonWidth(ui, {look}, 170, 26, false, 13));
  double bx = 844 - bw, tw = std::min(600.0, bx - 18 - 56);
  ui.card(dst, 120, 120, tr("YOUR GAME"));
  ui.dot(dst, 62, 167, !m.ok ? theme::warn : m.copyTone == 2 ? theme::bad : theme::good);
  ui.text(dst, ui.fit(m.head, 17, boldKind, tw - 14), 76, 156, 17, boldKind, theme::ink);
  if (m.ok) {
    ui.text(dst, ui.fit(m.gameFolder, 13, monoKind, tw), 56, 190, 13, monoKind, theme::dim);
    Color copyTone = m.copyTone == 2 ? theme::bad : m.copyTone == 1 ? theme::warn : theme::dim;
    if (!m.copySay.empty()) ui.text(dst, ui.fit(m.copySay, 14, regularKind, tw), 56, 212, 14, regularKind, copyTone);
  } else {
    // Two lines at most, clear of the buttons on the right.
    auto lines = ui.wrapAtMost(trf("Choose the folder it is installed in: the one with {}.", m.filesText), 14, regularKind,
                               tw, 2);
    for (size_t i = 0; i < lines.size(); i++) ui.text(dst, lines[i], 56, 184 + 19.0 * i, 14, regularKind, theme::dim);
  }
  ui.button(dst, bx, 162, bw, 40, choose, false, true, act::ChooseGame{});
  if (!m.ok) ui.button(dst, bx, 208, bw, 26, look, false, true, act::ShowPlaces{}, 13);
  ui.card(dst, 256, 100, tr("WHERE TO BUILD IT"));
  ui.text(dst, ui.fit(m.repoDir, 13, monoKind, tw), 56, 292, 13, monoKind, theme::ink);
  Color tone = m.tone == 2 ? theme::bad : m.tone == 1 ? theme::warn : theme::dim;
  auto sl = ui.wrapAtMost(m.say, 14, regularKind, tw, 2);
  for (size_t i = 0; i < sl.size(); i++) ui.text(dst, sl[i], 56, 314 + 18.0 * i, 14, regularKind, tone);
  ui.button(dst, bx, 288, bw, 40, change, false, true, act::ChooseRoot{});
  // A processor the port cannot run on comes first, above the note.
  double noteY = 370;
  size_t noteLines = 5;
  if (!m.cpu.empty()) {
    ui.text(dst, ui.fit(m.cpu, 15, boldKind, 828), 36, noteY, 15, boldKind, theme::bad);
    noteY += 26;
    noteLines = 4;
  }
  // As many lines as fit above the Build button.
  auto note = ui.wrapAtMost(m.note, 15, regularKind, 828, noteLines);
  for (size_t i = 0; i < note.size(); i++) ui.text(dst, note[i], 36, noteY + 21.0 * i, 15, regularKind, theme::dim);
  std::string main = m.choices ? tr("Choose what to build") : tr("Build my vessora");
  double mw = buttonWidth(ui, {main}, 230, 54, true);
  ui.text(dst, ui.fit(tr("Nothing from the game is downloaded or shared."), 13, regularKind, 864 - mw - 16 - 36), 36, 506, 13,
          regularKind, theme::dim);
  if (m.choices) ui.button(dst, 864 - mw, 478, mw, 54, main, true, m.enabled, act::ChooseWhat{});
  else ui.button(dst, 864 - mw, 478, mw, 54, main, true, m.enabled, act::Build{});
}

}  // namespace vessora
