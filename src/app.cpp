#include "app.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "buildinfo.h"
#include "fatal.h"
#include "paths.h"
#include "report.h"
#include "steam.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {

std::pair<int, int> App::cursorDesign() {
  if (!in) return {-1, -1};
  auto [cx, cy] = in->cursor();
  return {static_cast<int>(std::trunc((cx - ui.ox) / ui.k)), static_cast<int>(std::trunc((cy - ui.oy) / ui.k))};
}

App::~App() {
  // Background tasks first: they may still queue work for this application.
  release_ = {};
  picker_ = {};
  lister_.reset();
  job.reset();
  retired.clear();
}

bool App::Update() {
  frame++;
  if (job) job->snapshot(view);  // the one read of the build's progress in this tick
  if ((in && in->closeRequested()) || quitting) {
    // The setup's tree is killed in the background; the application's end waits for it.
    if (job && view.pid != 0) job->cancel();
    return true;
  }
  std::erase_if(retired, [](const std::unique_ptr<Job>& j) {
    return j->ended().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard l(mu);
    todo.swap(later);
  }
  for (auto& f : todo) f();
  if (job && view.ended && !endSeen) jobEnded();
  if (!shots.empty()) shotScene();
  ui.hits = ui.nextHits;
  if (in) {
    Screen was = scr;
    for (Key k : in->keys()) {
      key(k);
      if (scr != was) break;  // the rest belonged to the screen that went
    }
  }
  // A new screen starts its focus (when there is one) at its own first element.
  if (scr != focusScr_ && ui.focus >= 0) ui.focus = 0;
  focusScr_ = scr;
  // Before the first frame nothing is drawn yet: a focus given from the start stays.
  if (ui.focus >= static_cast<int>(ui.hits.size()) && !ui.hits.empty()) ui.focus = static_cast<int>(ui.hits.size()) - 1;
  if (in && in->leftHeld() == 1) {
    ui.focus = -1;  // the mouse took over
    auto [x, y] = cursorDesign();
    for (auto& h : ui.hits) {
      if (h.r.contains(x, y)) {
        auto fn = h.fn;  // the action may redraw nothing, but keep it alive while it runs
        fn();
        break;
      }
    }
  }
  if (in) in->setCursor(ui.hover);
  return false;
}

std::pair<int, int> App::Layout(int ow, int oh) {
  return {static_cast<int>(ow * ui.k), static_cast<int>(oh * ui.k)};
}

std::string App::repoDir() const { return joinPath(st.root, m.name()); }

bool App::gameIsOwnCopy() const {
  std::string copy = joinPath(repoDir(), "game"), g = cleanPath(st.game);
  return windows ? lower(g) == lower(copy) : g == copy;
}

void App::save() {
  // A relative root would name another folder from every working folder: never kept
  // (read back, the empty root is the default one).
  State keep = st;
  if (!pathOf(keep.root).is_absolute()) keep.root.clear();
  if (Error e = saveState(stPath, keep)) note("saving the state: {}", e.message());
}

void decideGame(App& a) {
  a.remembered = a.st.game;
  if (a.m.isGame(a.st.game)) {
    a.found = "The folder you chose before";
    return;
  }
  std::string copy = joinPath(a.repoDir(), "game");
  if (a.m.isGame(copy)) {
    a.st.game = copy;
    a.found = "Already in the build folder";
    return;
  }
  auto [g, how] = a.m.findGame();
  a.st.game = g;
  a.found = how;
}

std::vector<Looked> lookedFor(const App& a) {
  std::vector<Looked> r;
  r.push_back({"The folder chosen before", a.remembered,
               a.remembered.empty() ? "none was remembered" : folderVerdict(a.m, a.remembered), a.m.isGame(a.remembered)});
  std::string copy = joinPath(a.repoDir(), "game");
  r.push_back({"The copy in the build folder", copy, folderVerdict(a.m, copy), a.m.isGame(copy)});
  auto more = lookTrace(a.m);
  r.insert(r.end(), more.begin(), more.end());
  return r;
}

void App::post(std::function<void()> f) {
  std::lock_guard l(mu);
  later.push_back(std::move(f));
  if (wake_) wake_();
}

void App::setWake(std::function<void()> w) {
  std::lock_guard l(mu);
  wake_ = std::move(w);
}

// Under the lock, so that once setWake({}) returns no wake is under way (the window
// ends SDL after it).
void App::wake() {
  std::lock_guard l(mu);
  if (wake_) wake_();
}

Steady::time_point App::due() {
  auto at = Steady::time_point::max();
  if (scr == failScreen && copiedShown()) at = copiedAt + std::chrono::seconds(2);
  if (scr == startScreen) {
    // The folder probe (the game folder's test comes with it). Another installer's lock
    // is asked about often only while it stops this one: its end enables Build.
    at = std::min(at, preAt_ + std::chrono::seconds(30));
    if (pre_.problem == otherInstaller) at = std::min(at, lockAt_ + std::chrono::seconds(2));
  }
  // The application's clock may run ahead of the window's (tests): the window waits by its own.
  return at == Steady::time_point::max() ? at : at - ahead;
}

void App::showLooked() {
  looked = lookedFor(*this);
  scr = lookScreen;
}

const Preflight& App::preflight() {
  std::string dir = repoDir();
  auto t = now();
  bool again = dir != preFor_ || t - preAt_ >= std::chrono::seconds(30);
  if (again) {
    pre_ = checkRoot(m, dir);
    preFor_ = dir;
    preAt_ = t;
  }
  // Another installer's build ends at any moment: its lock is asked about more often.
  if (again || t - lockAt_ >= std::chrono::seconds(2)) {
    lockAt_ = t;
    bool busy = pre_.problem.empty() && FileLock::heldElsewhere(buildLockPath(st.root));
    if (busy) pre_.problem = otherInstaller;
    else if (pre_.problem == otherInstaller) pre_.problem.clear();
  }
  return pre_;
}

std::string App::failReport() {
  ReportInfo r;
  std::string v = *version ? version : "a development build";
  r.installer = v + (*commit ? std::string(", port revision ") + commit : std::string());
  r.system = plat::systemText();
  r.port = m.title + " (" + m.repo + ")";
  if (view.steps > 0) r.step = std::to_string(view.step) + " of " + std::to_string(view.steps) + ": " + view.stepText;
  else r.step = view.stepText;
  r.reason = view.reason;
  r.logPath = logPath;
  r.lines.assign(view.lines.begin(), view.lines.end());
  std::string home = plat::homeDir();
  std::vector<std::string> names{plat::userName()};
  if (std::string b = baseName(home); !b.empty() && b != names[0]) names.push_back(b);
  return report(r, home, names);
}

void App::copyReport() {
  copyOk = in && in->setClipboard(failReport());
  copiedAt = now();
}

void App::key(Key k) {
  int n = static_cast<int>(ui.hits.size());
  switch (k) {
    case Key::next: ui.focus = n == 0 ? -1 : (ui.focus + 1) % n; break;
    case Key::prev: ui.focus = n == 0 ? -1 : ui.focus <= 0 ? n - 1 : ui.focus - 1; break;
    case Key::press:
      // Nothing focused: the screen's primary button, as a dialog's default one; a screen
      // without one (or with it disabled) shows where the focus starts instead.
      if (ui.focus < 0) {
        auto p = std::find_if(ui.hits.begin(), ui.hits.end(), [](const Hit& h) { return h.primary; });
        ui.focus = n == 0 ? -1 : 0;
        if (p == ui.hits.end()) break;
        ui.focus = static_cast<int>(p - ui.hits.begin());
      }
      if (ui.focus >= 0 && ui.focus < n) {
        auto fn = ui.hits[static_cast<size_t>(ui.focus)].fn;
        fn();
      }
      break;
    case Key::back:
      // Never a cancel: a build is stopped only by its own button.
      if (scr == chooseScreen || scr == failScreen || scr == lookScreen) scr = startScreen;
      else if (scr == folderScreen) folderAct(folders.place.empty() ? folder::Act(folder::Cancel{}) : folder::Up{});
      else if (scr == workScreen) details = false;
      break;
  }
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

void initApp(App& a) {
  removeOldDownloads();
  a.ui.accent = parseAccent(a.m.accent);
  plat::setEnv("VESSORA_LAUNCHER", "1");
  std::string cfg = plat::configDir();
  if (cfg.empty()) cfg = plat::homeDir();
  if (cfg.empty()) cfg = ".";
  a.stPath = joinPath(cfg, "vessora-launcher", a.m.name() + ".json");
  std::string home = plat::homeDir();
  std::string root = joinPath(home.empty() ? "." : home, "vessora");
  a.st.root = root;
  readState(a.stPath, a.st);
  // A relative root would name another folder from every working folder: none is taken.
  if (!pathOf(a.st.root).is_absolute()) a.st.root = root;
  decideGame(a);
  a.gameMode = gameMode();
  if (a.gameMode) a.ui.focus = 0;  // a controller is the pointer: the ring shows from the start
  a.steamReady = !steamAccounts().empty();
  a.findLaunchers();
  if (!a.launchers.empty()) a.scr = doneScreen;
}

Result<std::unique_ptr<App>> newApp() {
  auto m = loadManifest();
  if (!m) return fail(m.error());
  auto a = std::make_unique<App>();
  a->m = std::move(*m);
  if (Error e = a->ui.load()) return fail(e);
  initApp(*a);
  return a;
}

}  // namespace vessora
