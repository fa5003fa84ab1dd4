// The screenshot tour: every screen with sample data, one PNG each, then quit.
#include <algorithm>
#include <filesystem>

#include "app.h"
#include "fatal.h"
#include "engine/canvas.h"
#include "paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora {

static const char* const sample[] = {
    "[2/11] Copying your copy of Corvane 2 into game\\",
    "  Already in game\\ (skipping).",
    "",
    "[3/11] Corvane Uprising: analysing cvgame.exe (seconds)",
    "  Already done (skipping).",
    "",
    "[4/11] Corvane Uprising: finding every function (about 15 minutes, once)",
    "  Disassembling...",
};
static const char* const failExtra[] = {
    "",
    "[1/11] Checking the tools the pipeline needs",
    "  Python: py -3",
    "  Visual Studio 2022 with the C++ tools is not installed.",
    "  Install the Visual Studio 2022 Build Tools with the C++ workload now (winget, about 3 GB, asks for admin)? yes",
    "",
    "Setup stopped: the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', "
    "then run Setup.cmd again.",
};

static std::string fakeSteamLibrary(const Manifest& m) {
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
    (void)File::create(joinPath(dir, name), 0644);
  }
  return dir;
}

// Where a game that is nowhere was looked for, on a system with a registry and Steam.
static std::vector<Looked> sampleLooked(const App& a) {
  std::vector<Looked> r{{"The folder chosen before", "", "none was remembered"},
                        {"The copy in the build folder", joinPath(a.repoDir(), "game"), "does not exist"}};
  for (auto& ref : a.m.game.registry) r.push_back({"Registry value", ref, "absent"});
  r.push_back({"Steam folder", "C:\\Program Files (x86)\\Steam", "does not exist"});
  std::string lib = "D:\\SteamLibrary";
  std::string d = lib + "\\steamapps\\common\\" + (a.m.game.steam.empty() ? a.m.game.name : a.m.game.steam);
  r.push_back({"Steam library " + lib, d, "is there, without " + a.m.filesText()});
  return r;
}

// A Steam library's games, the port's among them, some names too long for their row.
static FolderModel sampleFolders(const App& a) {
  FolderModel f;
  f.title = "The folder " + a.m.game.name + " is installed in";
  f.place = "D:\\SteamLibrary\\steamapps\\common";
  f.listed = true;
  f.listing.path = f.place;
  std::string game = a.m.game.steam.empty() ? a.m.game.name : a.m.game.steam;
  for (std::string n : std::vector<std::string>{"Ashen Reach", "Brass Meridian", game, "Deepwater Signal",
                        "Harbour of the Thousand Lanterns \u2014 Complete Collection with Every Expansion and Soundtrack",
                        "Kestrel Run", "Lumen Drift", "Steamworks Shared", "Tallow & Pine", "Vantage Point Redux"})
    f.listing.items.push_back({n, f.place + "\\" + n, n == game});
  return f;
}

void App::shotScene() {
  if (frame % 8 != 1) return;
  start = Clock::now() - std::chrono::seconds(754);
  view.lines.assign(std::begin(sample), std::end(sample));
  view.step = 4;
  view.steps = 11;
  view.stepText = "Corvane Uprising: finding every function (about 15 minutes, once)";
  msg.clear();
  auto failed = [this] {
    scr = failScreen;
    logPath = "x";
    view.reason =
        "the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', then run "
        "Setup.cmd again.";
    view.lines.insert(view.lines.end(), std::begin(failExtra), std::end(failExtra));
  };
  // Files 0 to 5 are the screens as they always were, 6 the choices when the port has
  // them; the later scenes follow, so a link to screen-6.png keeps its picture.
  enum { chooseScene = 100 };
  int scene = shotN;
  if (!m.choices.empty() && shotN == 6) scene = chooseScene;
  else if (!m.choices.empty() && shotN > 6) scene = shotN - 1;
  switch (scene) {
    case 0:
      scr = startScreen;
      st.game = fakeSteamLibrary(m);
      found = "Found in your Steam library";
      break;
    case 1:
      scr = startScreen;
      st.game.clear();
      break;
    case 2:
      scr = workScreen;
      details = false;
      break;
    case 3:
      scr = workScreen;
      details = true;
      break;
    case 4:
      scr = doneScreen;
      steamReady = true;
      launchers = {joinPath(repoDir(), "Corvane Uprising (vessora).cmd"), joinPath(repoDir(), "Corvane 2 (vessora).cmd")};
      break;
    case 5:
      failed();
      break;
    case 6:
      // A source archive on its way, its size known.
      scr = workScreen;
      details = false;
      view.step = view.steps = 0;
      view.stepText = "Getting the vessora's source";
      view.transfer = downloadLine(m.sources.empty() ? m.repo : m.sources[0].repo, 12400000, 48000000, 5100000);
      view.transferFrac = 12.4 / 48;
      break;
    case 7:
      failed();
      view.transfer.clear();
      view.transferFrac = -1;
      copiedAt = now();
      copyOk = true;
      break;
    case 8:
      // The keyboard's focus on the main button.
      scr = startScreen;
      st.game = fakeSteamLibrary(m);
      found = "Found in your Steam library";
      ui.focus = 2;
      focusScr_ = scr;  // not reset as a new screen's would be
      break;
    case 9:
      ui.focus = -1;
      scr = lookScreen;
      looked = sampleLooked(*this);
      break;
    case 10:
      // The installer's own folder screen as Game Mode shows it: the controller's hints,
      // the focus on the first folder.
      scr = folderScreen;
      gameMode = true;
      ui.focus = 0;
      focusScr_ = scr;
      folders = sampleFolders(*this);
      break;
    case 11: {
      gameMode = false;
      ui.focus = -1;
      // A drive with less room than a build needs: twice its free space.
      scr = startScreen;
      std::error_code ec;
      auto sp = std::filesystem::space(pathOf(plat::tempDir()), ec);
      st.root = plat::tempDir();
      m.space = ec ? 1000000000ull : std::max<unsigned long long>(1, (sp.available >> 20) * 2);
      break;
    }
    case chooseScene:
      scr = chooseScreen;
      st.picked.emplace();
      for (size_t i = 0; i < m.choices.size(); i += 4) st.picked->push_back(m.choices[i].id);
      break;
    default:
      quitting = true;
  }
}

void App::saveShot(Canvas& dst) {
  if (shotFrame == frame) return;
  shotFrame = frame;
  std::error_code ec;
  std::filesystem::create_directories(pathOf(shots), ec);
  std::string file = joinPath(shots, "screen-" + std::to_string(shotN) + ".png");
  if (Error e = dst.savePNG(file)) note("saving {}: {}", file, e.message());
  shotN++;
}

}  // namespace vessora
