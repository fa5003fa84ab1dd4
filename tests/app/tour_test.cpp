// The port's own sentences on its screens, and the tour drawn from its own manifest (-own),
// with and without a build log of it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "engine/canvas.h"
#include "platform/platform.h"
#include "ui/progress.h"
#include "util.h"

using namespace vessora;

namespace {

const std::string kOwn = R"({"title":"Lantern Keep","repo":"lantern-ports/lantern-keep",
  "game":{"name":"Lantern Keep","files":["keep.exe"]},
  "sources":[{"repo":"lantern-ports/toolkit","ref":"v1.0","dir":"toolkit"}],
  "setup":{"default":["sh","setup.sh","{game}","{choices}"]},
  "play":"Keep[Ll]auncher*",
  "space":50000,
  "choices":[{"id":"hd","label":"Sharp lanterns"},{"id":"music","label":"Keep's music"}],
  "hints":[{"match":"out of memory","says":"Close the browser and try again."},{"match":"x","says":"Second hint."}],
  "texts":{"subtitle":"Rebuilt from your own copy","chooseHint":"","doneHint":"F1 shows the map.","kind":"remaster"}})";

// Every text each scene draws, in order.
std::vector<std::vector<std::string>> textsOf(App& a, const std::vector<TourScene>& scenes) {
  Canvas c(900, 580);
  std::vector<std::vector<std::string>> r;
  for (auto& s : scenes) {
    std::vector<Box> boxes;
    a.ui.begin();
    a.ui.boxes = &boxes;
    draw(a.ui, c, s.f);
    a.ui.boxes = nullptr;
    r.emplace_back();
    for (auto& b : boxes) r.back().push_back(b.what);
  }
  return r;
}

bool has(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

std::vector<nlohmann::json> regions(const std::string& dir, size_t n) {
  auto list = nlohmann::json::parse(vt::readFile(dir + "/screen-" + std::to_string(n) + ".json"));
  return {list.begin(), list.end()};
}

std::string labelOf(const std::vector<nlohmann::json>& rs, const std::string& name) {
  for (auto& r : rs)
    if (r["name"] == name) return r["label"];
  return "(no region " + name + ")";
}

int runInstaller(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    std::vector<char*> argv{const_cast<char*>(VESSORA_BINARY)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VESSORA_BINARY, argv.data());
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

// The port's sentences stand where the installer's would, an empty one leaves its place
// empty, and its kind names what is built.
TEST(Tour, PortTextsOnTheScreens) {
  vt::FakeHome h;
  auto a = vt::makeApp(kOwn);
  auto scenes = tourScenes(*a);
  auto texts = textsOf(*a, scenes);
  for (size_t n = 0; n < texts.size(); n++) {
    SCOPED_TRACE("scene " + std::to_string(n));
    EXPECT_TRUE(has(texts[n], "Rebuilt from your own copy"));
    EXPECT_FALSE(has(texts[n], "Recompiled for your computer, from your own copy of the game"));
  }
  EXPECT_TRUE(has(texts[2], "Building your remaster"));
  EXPECT_TRUE(has(texts[4], "F1 shows the map."));
  EXPECT_FALSE(has(texts[4], "In the game: F11 is fullscreen, F12 changes the scaling."));
  EXPECT_TRUE(has(texts[7], "Getting the source of your remaster"));
  // The choose screen's line is hidden: nothing between the heading and the first tick.
  std::vector<std::string> choose = texts[6];
  auto heading = std::find(choose.begin(), choose.end(), "What to build");
  ASSERT_NE(heading, choose.end());
  EXPECT_EQ(*(heading + 1), "Sharp lanterns");
  // The screen reader's heading and bar follow the drawn one.
  auto work = std::get<WorkModel>(scenes[2].f.screen);
  EXPECT_EQ(work.heading, "Building your remaster");

  // Without choices, the start screen's button builds "my remaster".
  auto plain = vt::makeApp(R"({"title":"T","repo":"o/p","game":{"name":"G","files":["g.exe"]},"play":"P*",
    "texts":{"kind":"remaster"}})");
  auto start = textsOf(*plain, tourScenes(*plain));
  EXPECT_TRUE(has(start[0], "Build my remaster"));
  EXPECT_FALSE(has(start[0], "Build my vessora"));
}

// -own without a log: the Play button named from `play` as a build names its launcher,
// the port's choices and space, and a failure with the first of its hints.
TEST(Tour, OwnScenesShowThePortsOwn) {
  vt::FakeHome h;
  auto a = vt::makeApp(kOwn);
  std::string dir = h.dir / "own";
  ASSERT_FALSE(runTour(*a, dir, 1, Tour{true, ""}));
  EXPECT_EQ(labelOf(regions(dir, 4), "play:0"), "Play KeepLauncher");
  auto choose = regions(dir, 6);
  EXPECT_EQ(labelOf(choose, "toggle:hd"), "Sharp lanterns");
  EXPECT_EQ(labelOf(choose, "toggle:music"), "Keep's music");

  auto scenes = tourScenes(*a, std::string());
  ASSERT_EQ(scenes.size(), 15u);  // the saves screen, then high contrast last
  auto fail = std::get<FailModel>(scenes[5].f.screen);
  EXPECT_EQ(fail.reason, "The setup ended with exit code 1.");
  EXPECT_EQ(fail.hint, "Close the browser and try again.");
  // Before its first step a build shows its sources and its setup's command.
  auto work = std::get<WorkModel>(scenes[3].f.screen);
  EXPECT_EQ(work.label, "Getting the source of your remaster");
  ASSERT_FALSE(work.lines.empty());
  EXPECT_NE(std::find(work.lines.begin(), work.lines.end(), "Downloading lantern-ports/toolkit (v1.0)"), work.lines.end());
  auto command = std::find_if(work.lines.begin(), work.lines.end(), [](const std::string& l) { return l.starts_with("> "); });
  ASSERT_NE(command, work.lines.end());
  EXPECT_TRUE(command->starts_with("> sh setup.sh /")) << *command;
  EXPECT_TRUE(command->ends_with(" hd")) << *command;
  // The drive too small is too small for this port's 50000 MB.
  auto small = std::get<StartModel>(scenes[12].f.screen);
  EXPECT_NE(small.say.find("a build needs about " + sizeText(50000.0 * 1024 * 1024) + "."), std::string::npos) << small.say;
  EXPECT_EQ(small.tone, 1);

  // The sample tour keeps its own data.
  auto sample = tourScenes(*a);
  EXPECT_EQ(std::get<FailModel>(sample[5].f.screen).reason, FailModel::sample(false).reason);
  EXPECT_EQ(std::get<WorkModel>(sample[2].f.screen).label, WorkModel::sample(*a->s.m, WorkModel::Sample::building, 0).label);
}

// -own-log: the work screen at the log's last step, its output without the installer's
// closing line, and the fail screen with the reason the setup gave.
TEST(Tour, OwnLogGivesTheWorkScreen) {
  vt::FakeHome h;
  std::string log = h.dir / "lantern-keep-20250101-120000.log";
  vt::writeFile(log,
                "vessora installer: lantern-ports/lantern-keep at main, linux/x86_64\ngame: /g\nbuilding in: /b\n"
                "Downloading lantern-ports/lantern-keep (main)\n\n> sh setup.sh /g hd\n"
                "[1/3] Checking the tools\n  cmake 3.25\n[2/3] Compiling the engine (about 4 minutes)\n"
                "  [ 12%] engine/render.c\n  [ 40%] engine/audio.c\n"
                "Setup stopped: the compiler ran out of memory.\n\n== exit code 1 after 3 s\n");
  auto a = vt::makeApp(kOwn);
  auto scenes = tourScenes(*a, vt::readFile(log));
  auto work = std::get<WorkModel>(scenes[2].f.screen);
  EXPECT_EQ(work.label, "Step 2 of 3:  Compiling the engine (about 4 minutes)");
  EXPECT_NEAR(work.bar.frac, 1.0 / 3, 1e-9);
  auto details = std::get<WorkModel>(scenes[3].f.screen);
  ASSERT_GE(details.lines.size(), 2u);
  EXPECT_EQ(details.lines[details.lines.size() - 2], "Setup stopped: the compiler ran out of memory.");
  for (auto& l : details.lines) EXPECT_EQ(l.find("== exit code"), std::string::npos) << l;
  auto fail = std::get<FailModel>(scenes[5].f.screen);
  EXPECT_EQ(fail.reason, "The compiler ran out of memory.");
  EXPECT_EQ(fail.hint, "Close the browser and try again.");
  EXPECT_EQ(fail.tail.back(), "Setup stopped: the compiler ran out of memory.");

  // The installer itself: the same flags, its embedded manifest, one picture per scene.
  std::string dir = h.dir / "shots";
  EXPECT_EQ(runInstaller({"-shots", dir, "-own", "-own-log", log}), 0);
  auto files = vt::listDir(dir);
  EXPECT_EQ(files.size(), 28u);
  EXPECT_TRUE(vt::exists(dir + "/screen-13.png"));  // the embedded port has no choices; saves, then high contrast
  EXPECT_FALSE(vt::exists(dir + "/screen-14.png"));
  EXPECT_EQ(runInstaller({"-own", "-own-log", log}), 2) << "without -shots";
}
