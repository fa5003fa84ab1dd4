// The screenshot tour: every screen with sample data, drawn without a window, one PNG
// each and the list of its regions beside it.
#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app.h"
#include "data/diagnostics.h"
#include "engine/canvas.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "session/view.h"

namespace vessora {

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


// The start screen as the user would see it with the game found in a Steam library (one
// made for it in the temporary folder), not found, or found with a build folder on a drive
// too small: the session is set up as discovery and the user would have left it.
enum class StartSample { found, notFound, smallDrive };
StartModel startSample(Session& s, StartSample which) {
  s.scr = startScreen;
  if (which == StartSample::notFound) {
    s.st.game.clear();
  } else {
    s.st.game = fakeSteamLibrary(*s.m);
    s.found = "Found in your Steam library";
  }
  if (which == StartSample::smallDrive) {
    // A drive with less room than a build needs: twice its free space.
    std::error_code ec;
    auto sp = std::filesystem::space(pathOf(plat::tempDir()), ec);
    s.st.root = plat::tempDir();
    auto m = std::make_shared<Manifest>(*s.m);
    m->space = ec ? 1000000000ull : std::max<unsigned long long>(1, (sp.available >> 20) * 2);
    s.m = m;
  }
  // The probe's answer now, not when a background probe comes back.
  return startOf(s, checkRoot(*s.m, s.repoDir()));
}

// Files 0 to 5 are the screens as they always were, 6 the choices when the port has them;
// the later scenes follow, so a link to screen-6.png keeps its picture. Each screen's
// samples live with the screen.
std::vector<TourScene> scenes(Session& s) {
  const Manifest& m = *s.m;
  std::string repoDir = s.repoDir();
  // The bar's sweep where the window's 30 ticks a second first put it for scene n.
  auto work = [&](WorkModel::Sample which, int n) { return WorkModel::sample(m, which, (8 * n + 7) % 90); };
  std::vector<ScreenModel> models{
      startSample(s, StartSample::found),
      startSample(s, StartSample::notFound),
      work(WorkModel::Sample::building, 2),
      work(WorkModel::Sample::details, 3),
      DoneModel::sample(repoDir),
      FailModel::sample(false),
  };
  bool choices = !m.choices.empty();
  if (choices) models.push_back(ChooseModel::sample(m));
  models.push_back(work(WorkModel::Sample::download, choices ? 7 : 6));
  models.push_back(FailModel::sample(true));
  size_t focused = models.size();
  models.push_back(startSample(s, StartSample::found));
  models.push_back(PlacesModel::sample(m, repoDir));
  models.push_back(folderSample(m));
  models.push_back(startSample(s, StartSample::smallDrive));
  std::vector<TourScene> r;
  Header h = headerOf(s);  // the last sample may change the manifest, not the header
  for (size_t i = 0; i < models.size(); i++) r.push_back({Frame{h, std::move(models[i]), ""}, i == focused ? 2 : -1});
  return r;
}

// The regions a picture registered, in design units, with their names and labels.
std::string regionList(const Kit& ui) {
  auto list = nlohmann::json::array();
  for (auto& h : ui.nextHits)
    list.push_back({{"name", h.name}, {"label", h.label}, {"x", h.r.minX}, {"y", h.r.minY},
                    {"w", h.r.maxX - h.r.minX}, {"h", h.r.maxY - h.r.minY}});
  return list.dump(1) + "\n";
}

}  // namespace

std::vector<TourScene> tourScenes(App& a) {
  a.s.tour = true;
  a.s.checkCopy();  // the tour's sample of the copy's version
  return scenes(a.s);
}

Error runTour(App& a, const std::string& dir, double k) {
  std::error_code ec;
  std::filesystem::create_directories(pathOf(dir), ec);
  a.setScale(k);
  Canvas c(static_cast<int>(900 * k), static_cast<int>(580 * k));
  std::vector<TourScene> all = tourScenes(a);
  for (size_t n = 0; n < all.size(); n++) {
    a.ui.begin();
    a.ui.focus = all[n].focus;
    draw(a.ui, c, all[n].f);
    std::string base = joinPath(dir, "screen-" + std::to_string(n));
    if (Error e = c.savePNG(base + ".png")) return Error::wrap("saving " + base + ".png: ", e);
    auto f = File::create(base + ".json", 0644);
    if (!f) return Error::wrap("saving " + base + ".json: ", f.error());
    if (Error e = f->write(regionList(a.ui))) return Error::wrap("saving " + base + ".json: ", e);
    if (Error e = f->close()) return Error::wrap("saving " + base + ".json: ", e);
  }
  return {};
}

}  // namespace vessora
