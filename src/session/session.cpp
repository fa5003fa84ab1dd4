/*
 * Runs the installer's session on the UI thread. A click arrives as an action in apply, which
 * changes the state or the screen or starts work; that work posts its results to the inbox, and
 * tick takes them out and hands each to on. Only the inbox is locked, so handlers may change the
 * session's fields freely as long as they run on the UI thread. At start newSession sets the
 * manifest before initSession runs, because the state's path, the build folder and the search for
 * the game all need it.
 */
#include "session.h"
#include "game/steam.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/buildinfo.h"
#include "data/diagnostics.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "aftercare/report.h"
#include "platform/platform.h"

namespace vessora {

// The event is queued before the wake, so whoever is woken finds it. The wake function runs with
// the lock held and must not call back into this inbox.
void Inbox::post(Event e) {
  std::lock_guard l(mu_);
  todo_.push_back(std::move(e));
  if (wake_) wake_();
}

std::vector<Event> Inbox::take() {
  std::lock_guard l(mu_);
  // Leaves an empty queue behind and gives the caller the whole batch, so events are handled
  // without the lock and background tasks can go on posting meanwhile.
  return std::exchange(todo_, {});
}

void Inbox::setWake(std::function<void()> w) {
  std::lock_guard l(mu_);
  wake_ = std::move(w);
}

// Under the lock, so that once setWake({}) returns no wake is under way (the window
// ends SDL after it).
void Inbox::wake() {
  std::lock_guard l(mu_);
  if (wake_) wake_();
}

Session::Session() {
  // These callbacks keep a pointer to this session, which is why it must not move in memory and
  // why the destructor stops the parts that post.
  checks.setPost([this](Event e) { inbox.post(std::move(e)); });
  aftercare.setPost([this](Event e) { inbox.post(std::move(e)); });
  picking.setPost([this](Event e) { inbox.post(std::move(e)); });
  saves.setPost([this](Event e) { inbox.post(std::move(e)); });
  updates.setPost([this](Event e) { inbox.post(std::move(e)); });
}

// The body runs before any member is destroyed, so the inbox is still there for an event posted
// while a part is stopping.
Session::~Session() {
  // Background tasks first: they may still post work for this session.
  checks.stop();
  updates.stop();
  saves.stop();
  picking.stop();
  aftercare.stop();
  run.stopAll();
}

void Session::apply(const Action& a) {
  std::visit(Overloaded{
                 [](std::monostate) {},
                 [this](act::Build) { build(); },
                 [this](act::Cancel) { cancel(); },
                 [this](act::ChooseWhat) { scr = chooseScreen; },
                 [this](act::ChooseGame) { chooseGame(); },
                 [this](act::ChooseRoot) { chooseRoot(); },
                 [this](act::ShowPlaces) { showPlaces(); },
                 [this](act::Back) { scr = scr == savesScreen ? savesFrom : startScreen; },
                 [this](act::Rebuild) { scr = startScreen; },
                 [this](const act::Toggle& x) { toggle(x.id); },
                 [this](const act::SelectAll& x) {
                   // Without all, the selection goes back to unset, not to an empty list. With it,
                   // a fresh list takes every choice's id, so ids picked earlier cannot appear
                   // twice.
                   st.picked.reset();
                   if (x.all) {
                     st.picked.emplace();
                     for (auto& c : m->choices) st.picked->push_back(c.id);
                   }
                 },
                 [this](act::Details) { details = !details; },
                 [this](const act::Play& x) { play(x.i); },
                 [this](act::Desktop) { desktop(); },
                 [this](act::AddSteam) { addSteam(); },
                 [this](act::OpenFolder) { open(repoDir()); },
                 [this](act::OpenLog) {
                   if (!logPath().empty()) open(logPath());
                 },
                 [this](act::CopyReport) { copyReport(); },
                 [this](act::SaveSupport) { saveSupportFile(); },
                 [this](const act::FolderOpen& x) { picking.show(x.path); },
                 [this](act::FolderUp) { picking.show(parentFolder(picking.folders().place)); },
                 [this](const act::FolderPage& x) { picking.page(x.by); },
                 [this](act::FolderCancel) { scr = folderFrom; },
                 [this](act::FolderChoose) {
                   // At the starting places there is no current folder, so there is nothing to
                   // choose and the screen stays.
                   if (picking.folders().place.empty()) return;
                   // Set before picked runs, so that a screen picked may switch to is not
                   // overwritten.
                   scr = folderFrom;
                   picked(picking.pickFor(), picking.folders().place);
                 },
                 [this](act::OpenRelease) {
                   if (!updates.newURL().empty()) open(updates.newURL());
                 },
                 [this](act::Update) { update(); },
                 [this](act::CancelUpdate) { cancelUpdate(); },
                 [this](act::GoBack) { goBackNow(); },
                 [this](act::ShowSaves) { showSaves(); },
                 [this](const act::Restore& x) { restore(x.i); },
                 [this](act::OpenBackups) { openBackups(); },
             },
             a);
}

void Session::on(const Event& e) {
  std::visit(Overloaded{
                 [this](const ev::ReleaseFound& x) { updates.found(x.tag, x.url); },
                 [this](const ev::RootProbed& x) {
                   // A probe's result starts a build only when probed hands back a preflight;
                   // otherwise the news just stays with checks.
                   if (auto p = checks.probed(x, m, repoDir(), now())) startBuild(*p);
                 },
                 [this](const ev::FolderPicked& x) { picked(x.pick, x.path); },
                 [this](const ev::UpdateEnded& x) { updateEnded(*this, x); },
                 [this](const ev::UpdateProgress& x) {
                   // Progress that comes in after the update has ended is dropped, or it would
                   // replace the message about how it ended.
                   if (updates.running()) msg = x.text;
                 },
                 [this](const ev::PreviousFound& x) { updates.previousFound(x.version); },
                 [this](const ev::DialogBroken& x) { openFolders(x.pick, x.start); },
                 [this](const ev::SupportSaved& x) { supportSaved(x); },
                 [this](const ev::CopyProgress& x) {
                   if (checks.copyNews(x)) copySeen();
                 },
                 [this](const ev::BuildProgress& x) { run.take(x.serial, x.progress, false); },
                 [this](const ev::BuildEnded& x) {
                   // The serial tells run which job the news belongs to, and jobEnded follows only
                   // when take accepts it as the end.
                   if (run.take(x.serial, x.progress, true)) jobEnded();
                 },
                 [this](const ev::BackupsListed& x) { saves.listed(x.list); },
                 [this](const ev::Restored& x) {
                   saves.restored();
                   msg = x.text;
                 },
                 [this](const ev::FolderListed& x) {
                   // A listing can come back after the user has left the folder screen; it is then
                   // ignored.
                   if (scr == folderScreen) picking.listed(x.listing);
                 },
             },
             e);
}

void Session::tick() {
  run.reap();
  // Takes one batch: an event posted while these are handled waits for the next tick, so the loop
  // always ends.
  for (auto& e : inbox.take()) on(e);
}

Steady::time_point Session::due() {
  auto at = Steady::time_point::max();
  // failOf asks copiedShown anew at each step, so a step is due two seconds after the copy even if
  // nothing else happens.
  if (scr == failScreen && copiedShown()) at = aftercare.copiedAt() + std::chrono::seconds(2);
  if (scr == startScreen) at = std::min(at, checks.due());  // the probe, and the game folder's test with it
  // The session's clock may run ahead of the window's (tests): the window waits by its own.
  return at == Steady::time_point::max() ? at : at - ahead;
}

std::string Session::repoDir() const { return joinPath(st.root, m->name()); }

// Compares the paths as text, ignoring case on Windows: there D:\Port\Game and d:\port\game count
// as the same folder.
bool Session::gameIsOwnCopy() const {
  std::string copy = joinPath(repoDir(), "game"), g = cleanPath(st.game);
  return windows ? lower(g) == lower(copy) : g == copy;
}

void Session::save() {
  // A relative root would name another folder from every working folder: never kept
  // (read back, the empty root is the default one).
  State keep = st;
  // Only the copy loses its root; the running session goes on using the one in st.
  if (!pathOf(keep.root).is_absolute()) keep.root.clear();
  // Such a folder is used, but the file cannot hold it: said once, the rest still kept.
  if ((!keepable(st.game) || !keepable(st.root)) && !toldUnkeepable_) {
    toldUnkeepable_ = true;
    msg = tr("A folder's name holds characters the installer cannot keep: it is used now, but not remembered for next time.");
    // Names one folder only: the game's if that cannot be kept, even when the root cannot either,
    // else the root.
    note("state: {} is not UTF-8 and is not kept", printable(keepable(st.game) ? st.root : st.game));
  }
  saver_.save(stPath, std::move(keep));
}

void decideGame(Session& s) {
  // Kept before st.game may be replaced below, so that placesFor can still show what the state
  // file held.
  s.remembered = s.st.game;
  if (s.m->isGame(s.st.game)) {
    // The text is only marked for translation here; startOf translates it when it is shown.
    s.found = trNoop("The folder you chose before");
    return;
  }
  std::string copy = joinPath(s.repoDir(), "game");
  if (s.m->isGame(copy)) {
    s.st.game = copy;
    s.found = trNoop("Already in the build folder");
    return;
  }
  auto [g, how] = s.m->findGame();
  // Taken without a test of its own, so st.game may not be a game folder after this; gameFound is
  // what decides that.
  s.st.game = g;
  s.found = how;
}

std::vector<Place> placesFor(const Session& s) {
  const Manifest& m = *s.m;
  std::vector<Place> r;
  r.push_back({tr("The folder chosen before"), s.remembered,
               s.remembered.empty() ? tr("none was remembered") : folderVerdict(m, s.remembered), m.isGame(s.remembered)});
  std::string copy = joinPath(s.repoDir(), "game");
  r.push_back({tr("The copy in the build folder"), copy, folderVerdict(m, copy), m.isGame(copy)});
  auto more = searchTrace(m);
  r.insert(r.end(), more.begin(), more.end());
  return r;
}

void Session::showPlaces() {
  // The verdicts are gathered once per click and kept, so redrawing the screen does not repeat the
  // search.
  places = placesFor(*this);
  scr = placesScreen;
}

// The first toggle creates the list. Toggling the same id again leaves a list that is set but
// empty, which differs from unset: unset, then {a}, then {}.
void Session::toggle(const std::string& id) {
  auto& p = st.picked;
  if (!p) p.emplace();
  auto it = std::find(p->begin(), p->end(), id);
  if (it != p->end()) p->erase(it);
  else p->push_back(id);
}

void Session::watch() {
  if (scr != startScreen) return;
  checks.watchRoot(m, repoDir(), st.root, now());
  checkCopy();
}

std::string Session::failReport() {
  ReportInfo r;
  std::string v = *version ? version : tr("a development build");
  r.installer = *commit ? trf("{}, port revision {}", v, commit) : v;
  r.system = plat::systemText();
  r.port = m->title + " (" + m->repo + ")";
  const Progress& p = view();
  // Before the number of steps is known, the text stands alone, so the report never says "0 of 0".
  if (p.steps > 0) r.step = trf("{} of {}: {}", p.step, p.steps, p.stepText);
  else r.step = p.stepText;
  r.reason = p.reason;
  r.hint = p.hint;
  r.logPath = logPath();
  r.support = aftercare.supportFile();
  r.lines.assign(p.lines.begin(), p.lines.end());
  std::string home = plat::homeDir();
  std::vector<std::string> names{plat::userName()};
  // The home folder's name can differ from the user's. For /home/player and the user player, names
  // holds one entry; for /home/games it holds both.
  if (std::string b = baseName(home); !b.empty() && b != names[0]) names.push_back(b);
  return report(r, home, names);
}

void Session::copyReport() {
  // Passes the session's clock, the one copiedShown and due measure by.
  aftercare.copy(failReport(), now());
}

// Temporary archives that an earlier run could not remove (a power cut, a kill) go
// after a day; younger ones may belong to a run still under way.
static void removeOldDownloads() {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  // If the folder cannot be opened or read further, ec ends the loop quietly; a failed cleanup
  // never stops the start.
  for (fs::directory_iterator it(pathOf(plat::tempDir()), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = utf8Of(it->path().filename());
    if (!n.starts_with("vessora-") || !n.ends_with(".zip")) continue;
    std::error_code e2;
    auto t = fs::last_write_time(it->path(), e2);
    // e2 belongs to this file alone, so one unreadable entry does not end the sweep. An archive 25
    // hours old goes, one of 23 hours stays, and so does a folder with a matching name.
    if (!e2 && now - t > std::chrono::hours(24) && it->is_regular_file(e2)) fs::remove(it->path(), e2);
  }
}

void initSession(Session& s) {
  removeOldDownloads();
  plat::setEnv("VESSORA_LAUNCHER", "1");
  std::string cfg = plat::configDir();
  if (cfg.empty()) cfg = plat::homeDir();
  if (cfg.empty()) cfg = ".";
  s.stPath = joinPath(cfg, "vessora-launcher", s.m->name() + ".json");
  std::string home = plat::homeDir();
  std::string root = joinPath(home.empty() ? "." : home, "vessora");
  // The default is in place before the state is read, and it is put back below if what was read is
  // empty or relative.
  s.st.root = root;
  readState(s.stPath, s.st);
  // A relative root would name another folder from every working folder: none is taken.
  if (!pathOf(s.st.root).is_absolute()) s.st.root = root;
  // Must follow the settling of the root, because the second place it looks is inside repoDir.
  decideGame(s);
  s.steamReady = !steamAccounts().empty();
  s.findLaunchers();
  // Launchers already there mean an earlier build, so the session opens on the screen that offers
  // to play.
  if (!s.launchers.empty()) s.scr = doneScreen;
}

Result<std::unique_ptr<Session>> newSession() {
  auto m = loadManifest();
  if (!m) return fail(m.error());
  // Held by pointer from the start: the parts' callbacks have its address, and a Session cannot be
  // copied.
  auto s = std::make_unique<Session>();
  // The port's own texts in the language of the installer's.
  s->m = std::make_shared<const Manifest>(m->localized(language()));
  initSession(*s);
  return s;
}

}  // namespace vessora
