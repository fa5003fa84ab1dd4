// Every screen's model as the session's present state gives it: the one place where
// what the user sees is read from the session.
#include "session/view.h"

#include "core/buildinfo.h"
#include "platform/cpu.h"
#include "session/session.h"
#include "text/i18n.h"

namespace vessora {

// count comes from the manifest's answer for the picked ids, not from the length of the stored
// list, so the two may differ.
ChooseModel chooseOf(const Session& s) {
  ChooseModel r{s.m->choices, s.st.pickedList(), 0, s.m->chooseHint()};
  r.count = s.m->picked(r.picked).size();
  return r;
}

DoneModel doneOf(const Session& s) {
  DoneModel r;
  r.repoDir = s.repoDir();
  for (auto& l : s.launchers) r.plays.push_back(playLabel(l));
  // Set when a build is recorded and its revision is not this installer's; with nothing recorded
  // there is nothing to update.
  r.update = !s.st.built.empty() && s.st.built != commit;
  r.steam = s.steamReady;
  r.hint = s.m->doneHint();
  return r;
}

// The last argument is the state of the copy note: 0 for none, 1 when the report was copied, 2
// when copying failed.
FailModel failOf(const Session& s) { return FailModel::of(s.view(), !s.logPath().empty(), !s.copiedShown() ? 0 : s.aftercare.copyOk() ? 1 : 2); }

// The previous version's tag is filled in only while going back is possible; otherwise it is
// empty.
Header headerOf(const Session& s) {
  return {s.m->title, vessora::version, s.updates.newTag(), s.mayUpdate(), s.mayGoBack() ? s.updates.previousTag() : std::string(), s.updates.running(),
          s.updates.cancellable(), s.m->subtitle()};
}

Frame frameOf(const Session& s) {
  // StartModel is only a placeholder until the switch sets the shown screen's model. The switch
  // has no default, so a compiler can warn when a new Screen value is not handled.
  Frame f{headerOf(s), StartModel{}, s.msg};
  switch (s.scr) {
    case startScreen: f.screen = startOf(s); break;
    case workScreen: f.screen = workOf(s); break;
    case doneScreen: f.screen = doneOf(s); break;
    case failScreen: f.screen = failOf(s); break;
    case chooseScreen: f.screen = chooseOf(s); break;
    case placesScreen: f.screen = placesOf(s); break;
    case folderScreen: f.screen = s.picking.folders(); break;
    case savesScreen: f.screen = savesOf(s); break;
  }
  return f;
}

SavesModel savesOf(const Session& s) {
  SavesModel r;
  r.folder = s.backupDir();
  // Lets the screen tell a list still being read from one that is empty.
  r.listed = s.saves.isListed();
  r.busy = s.saves.restoring() || s.scr == workScreen;
  for (auto& b : s.saves.backups()) r.rows.push_back({backupWhen(b.time), backupSummary(b.files, b.bytes)});
  return r;
}

PlacesModel placesOf(const Session& s) { return {s.m->game.name, s.m->filesText(), s.places}; }

// Uses what watch has found out so far; the other form lets the caller supply the word on the
// build folder.
StartModel startOf(const Session& s) { return startOf(s, s.preflight()); }

StartModel startOf(const Session& s, const Preflight& pf) {
  const Manifest& m = *s.m;
  StartModel r;
  r.ok = s.gameFound();
  const CopyCheck::Seen& copy = s.copy();
  // The build folder's own copy may be the only one left: the user should know it is used.
  bool own = s.gameIsOwnCopy();
  // The first case that holds wins: no game, then a known version, then the build folder's own
  // copy, then how the folder was found.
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
  // A problem hides a warning, and either replaces the usual sentence. Tone 2 goes with a problem
  // and 1 with a warning, as for copyTone above.
  if (!pf.problem.empty()) r.say = pf.problem, r.tone = 2;
  else if (!pf.warning.empty()) r.say = pf.warning, r.tone = 1;
  r.note = perOS(m.note);
  r.choices = !m.choices.empty();
  r.build = m.buildMine();
  // Warnings do not block a build, but an unfinished version check does: at frac 0.456 the screen
  // says 45 % and the button stays off.
  r.enabled = r.ok && pf.problem.empty() && r.cpu.empty() && copy.done && copy.verdict.problem.empty();
  return r;
}

// The sweep follows the session's steady clock, including ahead, while the elapsed time is
// measured by Clock and cut to whole seconds: 61.9 s gives 61.
WorkModel workOf(const Session& s) {
  WorkModel r = WorkModel::of(s.view(), s.details, sweepAt(s.run.startedSteady(), s.now()),
                              std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - s.run.started()).count());
  r.heading = s.m->buildingHeading();
  return r;
}

// An empty action does nothing in apply. On the work screen only open details are closed, and on
// the folder screen each step goes up one folder until the starting places, where it leaves the
// screen.
Action backOf(const Session& s) {
  switch (s.scr) {
    case chooseScreen:
    case failScreen:
    case placesScreen:
    case savesScreen: return act::Back{};
    case workScreen: return s.details ? Action(act::Details{}) : Action();
    case folderScreen: return s.picking.folders().place.empty() ? Action(act::FolderCancel{}) : Action(act::FolderUp{});
    case startScreen:
    case doneScreen: return {};
  }
  // Reached only by a value outside the enum; the cases above return for every named screen.
  return {};
}

}  // namespace vessora
