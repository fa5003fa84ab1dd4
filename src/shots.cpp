// The screenshot tour: every screen with sample data, drawn without a window, one PNG
// each and the list of its regions beside it.
#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "app.h"
#include "diagnostics.h"
#include "engine/canvas.h"
#include "i18n.h"
#include "paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora {

namespace {

const char* const sample[] = {
    "[2/11] Copying your copy of Corvane 2 into game\\",
    "  Already in game\\ (skipping).",
    "",
    "[3/11] Corvane Uprising: analysing cvgame.exe (seconds)",
    "  Already done (skipping).",
    "",
    "[4/11] Corvane Uprising: finding every function (about 15 minutes, once)",
    "  Disassembling...",
};
const char* const failExtra[] = {
    "",
    "[1/11] Checking the tools the pipeline needs",
    "  Python: py -3",
    "  Visual Studio 2022 with the C++ tools is not installed.",
    "  Install the Visual Studio 2022 Build Tools with the C++ workload now (winget, about 3 GB, asks for admin)? yes",
    "",
    "Setup stopped: the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', "
    "then run Setup.cmd again.",
};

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

// Where a game that is nowhere was looked for, on a system with a registry and Steam.
std::vector<Place> samplePlaces(const Session& s) {
  const Manifest& m = *s.m;
  std::vector<Place> r{{tr("The folder chosen before"), "", tr("none was remembered")},
                       {tr("The copy in the build folder"), joinPath(s.repoDir(), "game"), tr("does not exist")}};
  for (auto& ref : m.game.registry) r.push_back({tr("Registry value"), ref, tr("absent")});
  r.push_back({tr("Steam folder"), "C:\\Program Files (x86)\\Steam", tr("does not exist")});
  std::string lib = "D:\\SteamLibrary";
  std::string d = lib + "\\steamapps\\common\\" + (m.game.steam.empty() ? m.game.name : m.game.steam);
  r.push_back({trf("Steam library {}", lib), d, trf("is there, without {}", m.filesText())});
  return r;
}

// The progress of a build four steps into eleven, twelve and a half minutes in.
void sampleBuild(Session& s) {
  s.start = Clock::now() - std::chrono::seconds(754);
  s.view = Progress{};
  s.view.lines.assign(std::begin(sample), std::end(sample));
  s.view.step = 4;
  s.view.steps = 11;
  s.view.stepText = "Corvane Uprising: finding every function (about 15 minutes, once)";
}

void sampleFailure(Session& s) {
  s.scr = failScreen;
  s.logPath = "x";
  s.view.reason =
      "the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', then run "
      "Setup.cmd again.";
  s.view.lines.insert(s.view.lines.end(), std::begin(failExtra), std::end(failExtra));
}

// One scene of the tour: the session set up, a focus, the sweep's place.
struct Scene {
  Frame f;
  int focus = -1;
};

Scene scene(Session& s, int n) {
  s.msg.clear();
  sampleBuild(s);
  auto startWith = [&s] {
    s.scr = startScreen;
    // The probe's answer now, not when a background probe comes back.
    return Frame{Header::of(s), StartModel::of(s, checkRoot(*s.m, s.repoDir())), s.msg};
  };
  // The bar's sweep where the window's 30 ticks a second first put it for this scene.
  auto work = [&s, n](bool details) {
    s.scr = workScreen;
    s.details = details;
    Frame f = Frame::of(s);
    std::get<WorkModel>(f.screen).bar.sweep = (8 * n + 7) % 90;
    return f;
  };
  // Files 0 to 5 are the screens as they always were, 6 the choices when the port has
  // them; the later scenes follow, so a link to screen-6.png keeps its picture.
  enum { chooseScene = 100, end = -1 };
  int k = n;
  if (!s.m->choices.empty() && n == 6) k = chooseScene;
  else if (!s.m->choices.empty() && n > 6) k = n - 1;
  switch (k) {
    case 0:
      s.st.game = fakeSteamLibrary(*s.m);
      s.found = "Found in your Steam library";
      return {startWith()};
    case 1:
      s.st.game.clear();
      return {startWith()};
    case 2: return {work(false)};
    case 3: return {work(true)};
    case 4:
      s.scr = doneScreen;
      s.steamReady = true;
      s.launchers = {joinPath(s.repoDir(), "Corvane Uprising (vessora).cmd"),
                     joinPath(s.repoDir(), "Corvane 2 (vessora).cmd")};
      return {Frame::of(s)};
    case 5:
      sampleFailure(s);
      return {Frame::of(s)};
    case 6:
      // A source archive on its way, its size known.
      s.view.step = s.view.steps = 0;
      s.view.stepText = tr("Getting the vessora's source");
      s.view.transfer = downloadLine(s.m->sources.empty() ? s.m->repo : s.m->sources[0].repo, 12400000, 48000000, 5100000);
      s.view.transferFrac = 12.4 / 48;
      return {work(false)};
    case 7:
      sampleFailure(s);
      s.copiedAt = s.now();
      s.copyOk = true;
      return {Frame::of(s)};
    case 8:
      // The keyboard's focus on the main button.
      s.st.game = fakeSteamLibrary(*s.m);
      s.found = "Found in your Steam library";
      return {startWith(), 2};
    case 9:
      s.scr = placesScreen;
      s.places = samplePlaces(s);
      return {Frame::of(s)};
    case 10: {
      // The installer's own folder screen, in a Steam library: the game's folder marked.
      s.scr = folderScreen;
      FolderModel f;
      f.title = trf("The folder {} is installed in", s.m->game.name);
      f.place = "D:\\SteamLibrary\\steamapps\\common";
      f.listing.path = f.place;
      std::string game = s.m->game.steam.empty() ? s.m->game.name : s.m->game.steam;
      for (std::string n : {std::string("Another Game"), game, std::string("Steamworks Shared")})
        f.listing.items.push_back({n, f.place + "\\" + n, n == game});
      f.listed = true;
      s.folders = f;
      return {Frame::of(s)};
    }
    case 11: {
      // A drive with less room than a build needs: twice its free space.
      std::error_code ec;
      auto sp = std::filesystem::space(pathOf(plat::tempDir()), ec);
      s.st.root = plat::tempDir();
      auto m = std::make_shared<Manifest>(*s.m);
      m->space = ec ? 1000000000ull : std::max<unsigned long long>(1, (sp.available >> 20) * 2);
      s.m = m;
      return {startWith()};
    }
    case chooseScene:
      s.scr = chooseScreen;
      s.st.picked.emplace();
      for (size_t i = 0; i < s.m->choices.size(); i += 4) s.st.picked->push_back(s.m->choices[i].id);
      return {Frame::of(s)};
    default: return {Frame{}, end};
  }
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

Error runTour(App& a, const std::string& dir, double k) {
  std::error_code ec;
  std::filesystem::create_directories(pathOf(dir), ec);
  a.setScale(k);
  a.s.tour = true;
  a.s.checkCopy();  // the tour's sample of the copy's version
  Canvas c(static_cast<int>(900 * k), static_cast<int>(580 * k));
  for (int n = 0;; n++) {
    Scene sc = scene(a.s, n);
    if (sc.focus == -1 && sc.f.header.title.empty()) return {};
    a.ui.begin();
    a.ui.focus = sc.focus;
    draw(a.ui, c, sc.f);
    std::string base = joinPath(dir, "screen-" + std::to_string(n));
    if (Error e = c.savePNG(base + ".png")) return Error::wrap("saving " + base + ".png: ", e);
    auto f = File::create(base + ".json", 0644);
    if (!f) return Error::wrap("saving " + base + ".json: ", f.error());
    if (Error e = f->write(regionList(a.ui))) return Error::wrap("saving " + base + ".json: ", e);
    if (Error e = f->close()) return Error::wrap("saving " + base + ".json: ", e);
  }
}

}  // namespace vessora
