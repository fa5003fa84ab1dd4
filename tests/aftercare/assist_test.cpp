// What helps a user understand and share: the report, progress lines, the build folder's
// check, where the game was looked for, and the keyboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/app.h"
#include "game/discover.h"
#include "engine/canvas.h"
#include "core/paths.h"
#include "aftercare/report.h"
#include "util.h"

using namespace vessora;

TEST(Report, HomeAndLoginNameLeaveThePaths) {
  struct {
    std::string home, text, want;
  } cases[] = {
      {"/home/anna", "/home/anna/vessora/logs/x.log", "~/vessora/logs/x.log"},
      {"/home/anna", "cd /home/anna && ls", "cd ~ && ls"},
      {"/home/anna", "/home/anna2/x and /home/annabel", "/home/anna2/x and /home/annabel"},
      {"/home/anna", "/mnt/data/anna/games and /srv/Anna/x", "/mnt/data/<user>/games and /srv/<user>/x"},
      {"/home/anna", "anna wrote this; joanna/x", "anna wrote this; joanna/x"},
      {"C:\\Users\\anna", "C:\\Users\\anna\\AppData\\x.log", "~\\AppData\\x.log"},
      {"C:\\Users\\anna", "c:/users/ANNA/Desktop", "~/Desktop"},
      {"C:\\Users\\anna", "D:\\Backups\\anna\\game, E:\\anna", "D:\\Backups\\<user>\\game, E:\\<user>"},
      {"/", "/usr/bin/anna", "/usr/bin/<user>"},  // a home of "/" is not replaced
  };
  for (auto& c : cases) EXPECT_EQ(redact(c.text, c.home, {"anna"}), c.want) << c.text;
}

TEST(Report, HoldsWhatHappenedAndNoUserPaths) {
  ReportInfo r;
  r.installer = "v1.2.3, port revision abc";
  r.system = "Debian GNU/Linux 12";
  r.port = "Demo Quest (o/demo)";
  r.step = "3 of 5: Building";
  r.reason = "The compiler failed in /home/anna/vessora/demo.";
  r.logPath = "/home/anna/vessora/logs/demo.log";
  for (int i = 0; i < 100; i++) r.lines.push_back("line " + std::to_string(i) + " /home/anna/x /data/anna/y   ");
  std::string s = report(r, "/home/anna", {"anna"});
  for (const char* want : {"v1.2.3, port revision abc", "Debian GNU/Linux 12", "Demo Quest (o/demo)", "3 of 5: Building",
                           "The compiler failed in ~/vessora/demo.", "~/vessora/logs/demo.log", "line 40 ~/x /data/<user>/y\n",
                           "line 99 "})
    EXPECT_NE(s.find(want), std::string::npos) << want;
  EXPECT_EQ(s.find("line 39 "), std::string::npos);  // the last 60 lines only
  EXPECT_EQ(s.find("/home/anna"), std::string::npos);
  EXPECT_EQ(s.find("/anna/"), std::string::npos);
}

TEST(Progress, Lines) {
  EXPECT_EQ(downloadLine("o/r", 12400000, 48000000, 5100000), "Downloading o/r: 12.4 MB of 48.0 MB (25 %) \u00b7 5.1 MB/s");
  EXPECT_EQ(downloadLine("o/r", 512000, -1, 0), "Downloading o/r: 512 KB");
  EXPECT_EQ(downloadLine("o/r", 3000000000, -1, 20000), "Downloading o/r: 3.00 GB \u00b7 20 KB/s");
  EXPECT_EQ(downloadLine("o/r", 50, 40, 0), "Downloading o/r: 0 KB of 0 KB (100 %)");  // a server that lied
  EXPECT_EQ(unpackLine("kit", 1204, 3388), "Unpacking kit: 1 204 of 3 388 files");
  EXPECT_EQ(unpackLine("kit", 7, 1234567), "Unpacking kit: 7 of 1 234 567 files");
}

TEST(Preflight, ManifestKeys) {
  struct {
    std::string json;
    bool ok;
    unsigned long long space;
  } cases[] = {
      {R"({})", true, 10240},
      {R"({"space": 500})", true, 500},
      {R"({"space": 1.5e30})", true, 1000000000},
      {R"({"space": null})", true, 10240},
      {R"({"space": "500"})", false, 0},
      {R"({"space": -1})", false, 0},
      {R"({"pathRejects": 5})", false, 0},
      {R"({"somethingNew": {"a": 1}})", true, 10240},
  };
  for (auto& c : cases) {
    auto m = parseManifest(c.json);
    ASSERT_EQ(static_cast<bool>(m), c.ok) << c.json;
    if (c.ok) EXPECT_EQ(m->space, c.space) << c.json;
    else EXPECT_TRUE(m.error().message().starts_with("launcher.json: ")) << m.error().message();
  }
}

TEST(Preflight, BuildFolder) {
  vt::TempDir d;
  Manifest m;
  m.space = 1;
  EXPECT_EQ(checkRoot(m, d / "not/yet/there").problem, "");
  EXPECT_EQ(checkRoot(m, d / "not/yet/there").warning, "");
  EXPECT_TRUE(vt::listDir(d.path).empty());  // the check leaves nothing behind
  vt::writeFile(d / "file", "x");
  EXPECT_EQ(checkRoot(m, d / "file/port").problem, "The build folder cannot be made: " + (d / "file") + " is a file.");
  // A folder nobody may write to, whoever runs the test.
  EXPECT_TRUE(checkRoot(m, "/proc/vessora-test/port").problem.starts_with("The build folder cannot be written: "));
  m.space = 1000000000;
  Preflight p = checkRoot(m, d / "port");
  EXPECT_EQ(p.problem, "");
  EXPECT_TRUE(p.warning.starts_with("Only ")) << p.warning;
  m.pathRejects = "&%";
  EXPECT_EQ(checkRoot(m, d / "a & b%").problem,
            "The setup does not take \u201c&\u201d or \u201c%\u201d in the build folder's path: choose another folder.");
}

TEST(Places, EveryPlaceInOrder) {
  vt::FakeHome h;
  // One Steam root that exists, listing a second library; the others do not exist.
  std::string steam = h.home() + "/.local/share/Steam", lib2 = h.dir / "lib2";
  vt::writeFile(steam + "/steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"1\" { \"path\" \"" + lib2 + "\" } }");
  vt::writeFile(lib2 + "/steamapps/common/Demo/readme.txt", "no game here");
  auto a = vt::makeApp(R"({"title":"T","repo":"o/demo","game":{"name":"Demo","files":["demo.exe"],"steam":"Demo"}})");
  auto looked = placesFor(a->s);
  std::vector<std::string> where, what;
  for (auto& l : looked) {
    where.push_back(l.where);
    what.push_back(l.what);
    EXPECT_FALSE(l.found);
  }
  ASSERT_EQ(looked.size(), 6u);
  EXPECT_EQ(where[0], "The folder chosen before");
  EXPECT_EQ(what[0], "none was remembered");
  EXPECT_EQ(looked[1].path, joinPath(a->s.repoDir(), "game"));
  EXPECT_EQ(what[1], "does not exist");
  EXPECT_EQ(looked[2].path, h.home() + "/.steam/steam");
  EXPECT_EQ(where[2] + ": " + what[2], "Steam folder: does not exist");
  EXPECT_EQ(where[3] + ": " + what[3], "Steam folder: does not exist");
  EXPECT_EQ(looked[4].path, steam + "/steamapps/common/Demo");
  EXPECT_EQ(what[4], "does not exist");
  EXPECT_EQ(looked[5].path, lib2 + "/steamapps/common/Demo");
  EXPECT_EQ(what[5], "is there, without demo.exe");
  // Once the game is in the second library, findGame finds it and the trace says so.
  vt::writeFile(lib2 + "/steamapps/common/Demo/demo.exe", "");
  looked = placesFor(a->s);
  EXPECT_TRUE(looked.back().found);
  EXPECT_EQ(looked.back().what, "holds the game");
  EXPECT_EQ(a->s.m->findGame().first, lib2 + "/steamapps/common/Demo");
}

namespace {

struct KeyInput : vt::FakeInput {
  std::vector<Key> queue;
  std::string clip;
  bool clipOk = true;
  std::vector<Key> keys() override { return std::exchange(queue, {}); }
  bool setClipboard(const std::string& t) override {
    clip = t;
    return clipOk;
  }
};

struct Driven {
  vt::FakeHome h;
  std::unique_ptr<App> a;
  KeyInput in;
  Canvas c{900, 580};
  std::vector<Box> boxes;
  explicit Driven(const char* manifest) : a(vt::makeApp(manifest)) {
    a->attach(&in);
    in.x = in.y = -100;
    vt::writeFile(h.home() + "/g/cv.exe", "");
    a->s.st.game = h.home() + "/g";
  }
  // One tick with these keys, then a frame.
  void tick(std::vector<Key> keys = {}) {
    in.queue = std::move(keys);
    a->Update();
    a->Draw(c);
  }
};

const char* kGame = R"({"title":"T","repo":"o/c","game":{"name":"C","files":["cv.exe"]},
  "choices":[{"id":"a","label":"Alpha"},{"id":"b","label":"Beta"}]})";

}  // namespace

TEST(Keys, FocusMovesAndPresses) {
  Driven d(kGame);
  d.tick();
  EXPECT_EQ(d.a->ui.focus, -1);  // nothing focused until a key is used
  d.tick({Key::next});
  EXPECT_EQ(d.a->ui.focus, 0);
  d.tick({Key::prev});
  EXPECT_EQ(d.a->ui.focus, 2);  // wraps to the last: Choose folder, Change, Choose what to build
  // The ring is drawn around the focused button, in white, outside its edge.
  EXPECT_EQ(d.c.at(634 - 3, 500), theme::white);
  d.tick({Key::press});
  EXPECT_EQ(d.a->s.scr, chooseScreen);
  d.tick();
  EXPECT_EQ(d.a->ui.focus, 0);  // a new screen starts at its first element
  d.tick({Key::press});  // ticks Alpha
  EXPECT_EQ(d.a->s.st.pickedList(), std::vector<std::string>{"a"});
  d.tick({Key::back});
  EXPECT_EQ(d.a->s.scr, startScreen);
  // A click hands the focus back to the mouse.
  d.in.held = 1;
  d.tick();
  d.in.held = 0;
  EXPECT_EQ(d.a->ui.focus, -1);
}

TEST(Keys, EscapeNeverCancelsABuild) {
  Driven d(kGame);
  d.a->s.scr = workScreen;
  d.a->s.details = true;
  d.tick({Key::back});
  EXPECT_EQ(d.a->s.scr, workScreen);
  EXPECT_FALSE(d.a->s.details);
  d.a->s.scr = failScreen;
  d.tick({Key::back});
  EXPECT_EQ(d.a->s.scr, startScreen);
}

TEST(Keys, CopyAReport) {
  for (bool ok : {true, false}) {
    Driven d(kGame);
    d.a->s.scr = failScreen;
    d.a->s.run.sample().logPath = d.h.home() + "/vessora/logs/c.log";
    d.a->s.run.sample().reason = "It failed in " + d.h.home() + "/vessora.";
    d.a->s.run.sample().lines = {"compiling " + d.h.home() + "/vessora/x.c"};
    d.in.clipOk = ok;
    d.tick();
    d.tick({Key::next, Key::next, Key::next});  // Back, Open the log, Copy a report
    d.tick({Key::press});
    EXPECT_NE(d.in.clip.find("It failed in ~/vessora."), std::string::npos) << d.in.clip;
    EXPECT_NE(d.in.clip.find("compiling ~/vessora/x.c"), std::string::npos);
    EXPECT_NE(d.in.clip.find("Full log: ~/vessora/logs/c.log"), std::string::npos);
    EXPECT_EQ(d.in.clip.find(d.h.home()), std::string::npos);
    EXPECT_EQ(d.a->s.aftercare.copyOk(), ok);
    // The label says how it went for two seconds; the still window wakes to take it back.
    auto label = [&] {
      d.a->ui.boxes = &d.boxes;
      d.boxes.clear();
      d.tick();
      d.a->ui.boxes = nullptr;
      for (auto& b : d.boxes)
        if (b.button && b.x == 380) return b.what;
      return std::string();
    };
    EXPECT_EQ(label(), ok ? "Copied" : "Could not copy");
    auto due = d.a->due();
    EXPECT_GT(due, Steady::now() + std::chrono::milliseconds(1500));
    EXPECT_LE(due, Steady::now() + std::chrono::seconds(2));
    d.a->s.ahead += std::chrono::seconds(2);
    EXPECT_EQ(label(), "Copy a report");
    EXPECT_EQ(d.a->due(), Steady::time_point::max());
  }
}

// With the header's release button shown, Tab starts on the screen's own buttons and the
// release button comes last; Enter with nothing focused presses the screen's primary
// button, or only shows the focus when that one is disabled.
TEST(Keys, ScreensOwnButtonsFirstAndEnterPressesThePrimary) {
  struct Case {
    const char* name;
    std::function<void(Driven&)> set;
    std::function<bool(Driven&)> pressed;  // waits for what the primary button does
    int firstY;                            // the top of the screen's first button
  };
  const std::string refused = "C was not found: choose its folder first.";
  Case cases[] = {
      {"start", [](Driven&) {}, [](Driven& d) { return d.a->s.scr == chooseScreen; }, 162},
      {"choose",
       [](Driven& d) {
         d.a->s.scr = chooseScreen;
         d.a->s.st.picked = std::vector<std::string>{"a"};
         d.a->s.st.game = d.h.home() + "/nowhere";  // Build is pressed and refused: the message tells
       },
       [&](Driven& d) { return d.a->s.scr == chooseScreen && d.a->s.msg == refused; }, 180},
      {"done",
       [](Driven& d) {
         d.a->s.scr = doneScreen;
         vt::writeFile(d.h.home() + "/Play T.sh", "touch \"$HOME/played\"\n");
         vt::writeFile(d.h.home() + "/Other.sh", "touch \"$HOME/other\"\n");
         d.a->s.launchers = {d.h.home() + "/Play T.sh", d.h.home() + "/Other.sh"};
       },
       [](Driven& d) { return vt::waitFor([&] { return vt::exists(d.h.home() + "/played"); }, 10); }, 196},
      {"fail",
       [](Driven& d) {
         d.a->s.scr = failScreen;
         d.a->s.st.game = d.h.home() + "/nowhere";  // Try again is pressed and refused
       },
       [&](Driven& d) { return d.a->s.scr == failScreen && d.a->s.msg == refused; }, 518},
      {"start, Build disabled",
       [](Driven& d) { d.a->s.st.game = d.h.home() + "/nowhere"; },
       [](Driven& d) { return d.a->s.scr == startScreen && d.a->s.msg.empty() && d.a->ui.focus == 0; }, 162},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driven d(kGame);
    // The release page would open through this stand-in.
    std::string bin = d.h.home() + "/bin";
    vt::writeFile(bin + "/xdg-open", "#!/bin/sh\ntouch \"$HOME/opened\"\n", 0755);
    vt::ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
    d.a->s.updates.found("v9.0.0", "https://example.org/v9");
    c.set(d);
    d.tick();
    d.tick({Key::next});
    const auto& hits = d.a->ui.hits;
    ASSERT_EQ(d.a->ui.focus, 0);
    EXPECT_EQ(hits[0].r.minY, c.firstY);
    d.tick({Key::prev});
    ASSERT_EQ(d.a->ui.focus, static_cast<int>(hits.size()) - 1);
    EXPECT_EQ(hits.back().r.minY, 50);  // the release button, last
    // The mouse takes the focus away; then Enter alone.
    d.in.held = 1;
    d.tick();
    d.in.held = 0;
    ASSERT_EQ(d.a->ui.focus, -1);
    d.tick({Key::press});
    EXPECT_TRUE(c.pressed(d));
    EXPECT_FALSE(vt::exists(d.h.home() + "/other"));
    EXPECT_FALSE(vt::exists(d.h.home() + "/opened"));
  }
}
