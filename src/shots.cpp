// The screenshot tour: every screen with sample data, one PNG each, then quit.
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
  std::filesystem::create_directories(dir, ec);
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

void App::shotScene() {
  if (frame % 8 != 1) return;
  start = Clock::now() - std::chrono::seconds(754);
  view.lines.assign(std::begin(sample), std::end(sample));
  view.step = 4;
  view.steps = 11;
  view.stepText = "Corvane Uprising: finding every function (about 15 minutes, once)";
  msg.clear();
  switch (shotN) {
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
      launchers = {joinPath(repoDir(), "Corvane Uprising (vessora).cmd"), joinPath(repoDir(), "Corvane 2 (vessora).cmd")};
      break;
    case 5:
      scr = failScreen;
      logPath = "x";
      view.reason =
          "the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', then run "
          "Setup.cmd again.";
      view.lines.insert(view.lines.end(), std::begin(failExtra), std::end(failExtra));
      break;
    case 6:
      if (m.choices.empty()) {
        quitting = true;
        break;
      }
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
  std::filesystem::create_directories(shots, ec);
  std::string file = joinPath(shots, "screen-" + std::to_string(shotN) + ".png");
  if (Error e = dst.savePNG(file)) note("saving {}: {}", file, e.message());
  shotN++;
}

}  // namespace vessora
