#include "app.h"

#include <cmath>
#include <filesystem>

#include "buildinfo.h"
#include "fatal.h"
#include "paths.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {

std::pair<int, int> App::cursorDesign() {
  if (!in) return {-1, -1};
  auto [cx, cy] = in->cursor();
  return {static_cast<int>(std::trunc(cx / ui.k)), static_cast<int>(std::trunc(cy / ui.k))};
}

App::~App() {
  // Background tasks first: they may still queue work for this application.
  release_ = {};
  picker_ = {};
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
  if (in && in->leftHeld() == 1) {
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

void App::save() {
  if (Error e = saveState(stPath, st)) note("saving the state: {}", e.message());
}

void decideGame(App& a) {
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

// Temporary archives that an earlier run could not remove (a power cut, a kill) go
// after a day; younger ones may belong to a run still under way.
static void removeOldDownloads() {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(pathOf(plat::tempDir()), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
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
  a.st.root = joinPath(home.empty() ? "." : home, "vessora");
  readState(a.stPath, a.st);
  decideGame(a);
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
