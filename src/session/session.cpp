#include "session.h"
#include "game/steam.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/buildinfo.h"
#include "core/diagnostics.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "aftercare/report.h"
#include "platform/platform.h"

namespace vessora {

void Inbox::post(Event e) {
  std::lock_guard l(mu_);
  todo_.push_back(std::move(e));
  if (wake_) wake_();
}

std::vector<Event> Inbox::take() {
  std::lock_guard l(mu_);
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

Session::~Session() {
  // Background tasks first: they may still post work for this session.
  copyWatch_ = CopyWatch();
  release_ = {};
  updater_ = {};
  picker_ = {};
  prober_ = {};
  lister_.reset();
  job.reset();
  retired.clear();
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
                 [this](act::Back) { scr = startScreen; },
                 [this](act::Rebuild) { scr = startScreen; },
                 [this](const act::Toggle& x) { toggle(x.id); },
                 [this](const act::SelectAll& x) {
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
                   if (!logPath.empty()) open(logPath);
                 },
                 [this](act::CopyReport) { copyReport(); },
                 [this](act::SaveSupport) { saveSupportFile(); },
                 [this](const act::FolderOpen& x) { showFolder(x.path); },
                 [this](act::FolderUp) { showFolder(parentFolder(folders.place)); },
                 [this](const act::FolderPage& x) { pageFolder(folders, x.by); },
                 [this](act::FolderCancel) { scr = folderFrom; },
                 [this](act::FolderChoose) {
                   if (folders.place.empty()) return;
                   scr = folderFrom;
                   picked(folderFor, folders.place);
                 },
                 [this](act::OpenRelease) {
                   if (!newURL.empty()) open(newURL);
                 },
                 [this](act::Update) { update(); },
                 [this](act::GoBack) { goBackNow(); },
             },
             a);
}

void Session::on(const Event& e) {
  std::visit(Overloaded{
                 [this](const ev::ReleaseFound& x) {
                   newTag = x.tag;
                   newURL = x.url;
                 },
                 [this](const ev::RootProbed& x) {
                   probing_ = false;
                   if (x.dir == preFor_) {
                     bool busy = pre_.problem == otherInstaller();
                     pre_ = x.result;
                     if (busy && pre_.problem.empty()) pre_.problem = otherInstaller();
                   }
                   if (!buildAfter_) return;
                   // A build waits for a probe of its folder begun after it was asked for.
                   if (x.probe >= buildAfter_ && x.dir == repoDir()) {
                     buildAfter_ = 0;
                     startBuild(x.result);
                   } else {
                     buildAfter_ = probes_ + 1;
                     probeRoot();
                   }
                 },
                 [this](const ev::FolderPicked& x) { picked(x.pick, x.path); },
                 [this](const ev::UpdateEnded& x) { updateEnded(*this, x); },
                 [this](const ev::UpdateProgress& x) {
                   if (updating) msg = x.text;
                 },
                 [this](const ev::PreviousFound& x) { previousTag = x.version; },
                 [this](const ev::DialogBroken& x) { openFolders(x.pick, x.start); },
                 [this](const ev::FolderListed& x) {
                   if (scr != folderScreen || x.listing.path != folders.place) return;
                   folders.listing = x.listing;
                   if (folders.place.empty()) {
                     folders.places.clear();
                     for (auto& i : folders.listing.items) folders.places.push_back({i.name, i.path});
                   }
                   folders.listed = true;
                 },
             },
             e);
}

void Session::tick() {
  if (job) {
    job->snapshot(view);  // the one read of the build's progress in this tick
    logPath = view.logPath;
  }
  std::erase_if(retired, [](const std::unique_ptr<Job>& j) {
    return j->ended().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  for (auto& e : inbox.take()) on(e);
  if (job && view.ended && !endSeen) jobEnded();
}

Steady::time_point Session::due() {
  auto at = Steady::time_point::max();
  if (scr == failScreen && copiedShown()) at = copiedAt + std::chrono::seconds(2);
  if (scr == startScreen) {
    // The folder probe, and the game folder's test with it. Another installer's lock is
    // asked about often only while it stops this one: its end enables Build.
    at = std::min(at, preAt_ + std::chrono::seconds(30));
    if (pre_.problem == otherInstaller()) at = std::min(at, lockAt_ + std::chrono::seconds(2));
  }
  // The session's clock may run ahead of the window's (tests): the window waits by its own.
  return at == Steady::time_point::max() ? at : at - ahead;
}

std::string Session::repoDir() const { return joinPath(st.root, m->name()); }

bool Session::gameIsOwnCopy() const {
  std::string copy = joinPath(repoDir(), "game"), g = cleanPath(st.game);
  return windows ? lower(g) == lower(copy) : g == copy;
}

bool Session::gameFound() const {
  auto t = now();
  if (t - gameOkAt_ >= std::chrono::seconds(1) || gameOkFor_ != st.game) {
    gameOk_ = m->isGame(st.game);
    gameOkFor_ = st.game;
    gameOkAt_ = t;
  }
  return gameOk_;
}

void Session::save() {
  // A relative root would name another folder from every working folder: never kept
  // (read back, the empty root is the default one).
  State keep = st;
  if (!pathOf(keep.root).is_absolute()) keep.root.clear();
  if (Error e = saveState(stPath, keep)) note("saving the state: {}", e.message());
}

void decideGame(Session& s) {
  s.remembered = s.st.game;
  if (s.m->isGame(s.st.game)) {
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
  places = placesFor(*this);
  scr = placesScreen;
}

void Session::toggle(const std::string& id) {
  auto& p = st.picked;
  if (!p) p.emplace();
  auto it = std::find(p->begin(), p->end(), id);
  if (it != p->end()) p->erase(it);
  else p->push_back(id);
}

void Session::watch() {
  if (scr != startScreen) return;
  watchRoot();
  checkCopy();
}

// Writing a probe may wait on a slow or network drive: never on the UI thread.
void Session::probeRoot() {
  if (probing_) return;  // its answer asks for the next one when a build waits
  probing_ = true;
  preAt_ = now();
  if (prober_.joinable()) prober_.join();  // it has posted its answer
  prober_ = std::jthread([this, m = m, dir = repoDir(), n = ++probes_] {
    Preflight p = checkRoot(*m, dir);
    inbox.post(ev::RootProbed{dir, std::move(p), n});
  });
}

void Session::watchRoot() {
  std::string dir = repoDir();
  auto t = now();
  if (dir != preFor_) {
    // Another folder: what was said of the last one no longer holds.
    pre_ = {};
    preFor_ = dir;
    preAt_ = {};
  }
  if (preAt_ == Steady::time_point{} || t - preAt_ >= std::chrono::seconds(30)) probeRoot();
  // Another installer's build ends at any moment: its lock is asked about more often.
  if (t - lockAt_ >= std::chrono::seconds(2)) {
    lockAt_ = t;
    bool other = pre_.problem.empty() || pre_.problem == otherInstaller();
    bool busy = other && FileLock::heldElsewhere(buildLockPath(st.root));
    if (busy) pre_.problem = otherInstaller();
    else if (pre_.problem == otherInstaller()) pre_.problem.clear();
  }
}

std::string Session::failReport() {
  ReportInfo r;
  std::string v = *version ? version : tr("a development build");
  r.installer = *commit ? trf("{}, port revision {}", v, commit) : v;
  r.system = plat::systemText();
  r.port = m->title + " (" + m->repo + ")";
  if (view.steps > 0) r.step = trf("{} of {}: {}", view.step, view.steps, view.stepText);
  else r.step = view.stepText;
  r.reason = view.reason;
  r.hint = view.hint;
  r.logPath = logPath;
  r.support = supportFile;
  r.lines.assign(view.lines.begin(), view.lines.end());
  std::string home = plat::homeDir();
  std::vector<std::string> names{plat::userName()};
  if (std::string b = baseName(home); !b.empty() && b != names[0]) names.push_back(b);
  return report(r, home, names);
}

void Session::copyReport() {
  copyOk = clipboard && clipboard(failReport());
  copiedAt = now();
}

// Temporary archives that an earlier run could not remove (a power cut, a kill) go
// after a day; younger ones may belong to a run still under way.
static void removeOldDownloads() {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(pathOf(plat::tempDir()), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = utf8Of(it->path().filename());
    if (!n.starts_with("vessora-") || !n.ends_with(".zip")) continue;
    std::error_code e2;
    auto t = fs::last_write_time(it->path(), e2);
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
  s.st.root = root;
  readState(s.stPath, s.st);
  // A relative root would name another folder from every working folder: none is taken.
  if (!pathOf(s.st.root).is_absolute()) s.st.root = root;
  decideGame(s);
  s.steamReady = !steamAccounts().empty();
  s.findLaunchers();
  if (!s.launchers.empty()) s.scr = doneScreen;
}

Result<std::unique_ptr<Session>> newSession() {
  auto m = loadManifest();
  if (!m) return fail(m.error());
  auto s = std::make_unique<Session>();
  // The port's own texts in the language of the installer's.
  s->m = std::make_shared<const Manifest>(m->localized(language()));
  initSession(*s);
  return s;
}

}  // namespace vessora
