// Threads: these tests start background work, so the tsan family runs them too.
// The checks and help in the window: what the start and fail screens draw and whether
// Build can be pressed, on the real drawing kit with the real faces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "app/app.h"
#include "platform/cpu.h"
#include "engine/canvas.h"
#include "fetch/sha256.h"
#include "util.h"

using namespace vessora;

namespace {

struct Window {
  vt::FakeHome h;
  std::unique_ptr<App> a;
  vt::FakeInput in;
  Canvas c{900, 580};
  std::vector<Box> boxes;
  explicit Window(const std::string& extra, const std::string& exe = "game 1.0") {
    vt::writeFile(h.home() + "/g/g.exe", exe);
    vt::writeFile(h.cfg() + "/vessora-launcher/port.json", "{\"game\": \"" + h.home() + "/g\"}");
    a = vt::makeApp(R"({"title":"Port","repo":"o/port","game":{"name":"G","files":["g.exe"]},
      "setup":{"default":["sh","s.sh","{game}"]},"play":"P*")" + (extra.empty() ? "" : "," + extra) + "}");
    a->attach(&in);
    in.x = in.y = -100;
  }
  void draw() {
    boxes.clear();
    a->ui.boxes = &boxes;
    a->Update();
    a->Draw(c);
    a->ui.boxes = nullptr;
  }
  // The text drawn that holds part; nullptr when none does.
  const Box* text(const std::string& part) const {
    for (auto& b : boxes)
      if (!b.button && b.what.find(part) != std::string::npos) return &b;
    return nullptr;
  }
  bool buildEnabled() const {
    return std::any_of(a->ui.nextHits.begin(), a->ui.nextHits.end(), [](const Hit& h) { return h.primary; });
  }
  // Draws until the copy's check has ended.
  void checked() {
    ASSERT_TRUE(vt::waitFor([&] {
      draw();
      return a->s.copy().done;
    }, 30));
    draw();
  }
};

std::string versions(const std::string& sum, bool ok) {
  return R"("versions":[{"file":"g.exe","sha256":")" + sum + R"(","name":"G 1.0","ok":)" + (ok ? "true" : "false") +
         R"(},{"file":"g.exe","sha256":")" + std::string(64, 'f') + R"(","name":"G 1.2","ok":true}])";
}

}  // namespace

TEST(DiagnosisWindow, AProcessorWithoutAFeatureDisablesBuild) {
  std::string lacks;
  for (auto& n : cpuNames())
    if (!cpuHas(n) && vt::readFile("/proc/cpuinfo").find(" " + n + " ") == std::string::npos) lacks = n;
  ASSERT_FALSE(lacks.empty());
  std::string want = "This port needs a processor with " + cpuWritten(lacks) + "; this one does not have it.";
  Window w(R"("cpu":[")" + lacks + "\"]");
  w.draw();
  EXPECT_TRUE(w.text(want)) << want;
  EXPECT_FALSE(w.buildEnabled());
  vt::build(w.a->s);  // the keyboard's Enter or -build: refused with the same words
  EXPECT_EQ(w.a->s.scr, startScreen);
  EXPECT_EQ(w.a->s.msg, want);

  Window fine(R"("cpu":["sse2"])");
  fine.draw();
  EXPECT_FALSE(fine.text("This port needs a processor"));
  EXPECT_TRUE(fine.buildEnabled());
}

TEST(DiagnosisWindow, TheCardNamesTheCopysVersion) {
  std::string sum = sha256(std::string("game 1.0"));
  {
    Window w(versions(sum, true));
    w.checked();
    EXPECT_TRUE(w.text("G 1.0, chosen before"));
    EXPECT_TRUE(w.buildEnabled());
    // Hashed once: the state file keeps it for the next start.
    w.a->s.flushSaves();
    EXPECT_NE(vt::readFile(w.a->s.stPath).find(sum), std::string::npos);
  }
  {
    Window w(versions(sum, false));
    w.checked();
    std::string want = "This copy is version G 1.0; the port needs G 1.2. Update the game, then choose it again.";
    EXPECT_TRUE(w.text(want));
    EXPECT_FALSE(w.buildEnabled());
    vt::build(w.a->s);
    EXPECT_EQ(w.a->s.msg, want);
  }
  {
    Window w(versions(std::string(64, 'e'), true));
    w.checked();
    EXPECT_TRUE(w.text("This copy's version is unknown to this port; the build may fail."));
    EXPECT_TRUE(w.buildEnabled());  // a warning only
  }
}

// A large copy is hashed in the background: the window goes on drawing, with the progress
// on the card and Build disabled until the check has ended.
TEST(DiagnosisWindow, ProgressWhileALargeCopyIsHashed) {
  Window w(versions(std::string(64, 'e'), true));
  ASSERT_EQ(truncate((w.h.home() + "/g/g.exe").c_str(), 400ll << 20), 0);
  w.draw();
  ASSERT_FALSE(w.a->s.copy().done) << "hashed on the UI thread";
  EXPECT_TRUE(w.text("Checking your copy\u2026 ")) << "no progress on the card";
  EXPECT_FALSE(w.buildEnabled());
  w.checked();
  EXPECT_TRUE(w.text("unknown to this port"));
}

TEST(DiagnosisWindow, TheFailScreenShowsTheHintAndSavesASupportFile) {
  Window w("");
  // The folder opens through this stand-in, which says what it was given.
  std::string bin = w.h.home() + "/bin";
  vt::writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$HOME/opened\"\n", 0755);
  vt::ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
  w.a->s.scr = failScreen;
  w.a->s.run.sample().reason = "The compiler failed.";
  w.a->s.run.sample().hint = "Close other programs, then build again.";
  w.a->s.run.sample().lines = {"compiling " + w.h.home() + "/vessora/port/x.c"};
  w.draw();
  const Box* reason = w.text("The compiler failed.");
  const Box* hint = w.text("Close other programs");
  ASSERT_TRUE(reason && hint);
  EXPECT_GT(hint->y, reason->y);  // under the reason
  auto hit = std::find_if(w.a->ui.nextHits.begin(), w.a->ui.nextHits.end(), [](const Hit& h) { return h.name == "save-support"; });
  ASSERT_NE(hit, w.a->ui.nextHits.end());
  Rect save = hit->r;
  w.in.x = (save.minX + save.maxX) / 2;
  w.in.y = (save.minY + save.maxY) / 2;
  w.in.held = 1;
  w.a->ui.hits = w.a->ui.nextHits;
  w.a->Update();
  w.in.held = 0;
  // Written on a thread of its own: the message line tells when it is there.
  ASSERT_TRUE(vt::waitFor([&] {
    w.a->Update();
    return w.a->s.msg.starts_with("Saved ");
  }, 10)) << w.a->s.msg;
  auto logs = vt::listDir(w.h.home() + "/vessora/logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(logs[0].starts_with("port-support-") && logs[0].ends_with(".zip")) << logs[0];
  EXPECT_EQ(w.a->s.msg, "Saved " + logs[0] + " in the logs folder.");
  EXPECT_TRUE(vt::waitFor([&] { return vt::readFile(w.h.home() + "/opened") == w.h.home() + "/vessora/logs"; }, 10))
      << "the logs folder was not opened";
  // The report then says where it is (without the home folder).
  EXPECT_NE(w.a->s.failReport().find("Support file: ~/vessora/logs/" + logs[0] + "\n"), std::string::npos)
      << w.a->s.failReport();
}
