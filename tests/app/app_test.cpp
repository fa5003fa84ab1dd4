// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/app.h"
#include "term/term.h"
#include "util.h"

using namespace vessora;

namespace {
const char* kManifest = R"({"title":"T","repo":"o/port","game":{"files":["g.exe"]}})";
}

TEST(App, ClickDispatch) {
  vt::FakeHome h;
  auto a = vt::makeApp(kManifest);
  vt::FakeInput in;
  a->attach(&in);
  // Each region ticks a choice of its own name: the picked list tells which one a click reached.
  auto region = [&](Rect r, std::string name) { a->ui.region(r, act::Toggle{name}); };
  auto ranNow = [&] {
    auto r = a->s.st.pickedList();
    a->s.st.picked.reset();
    return r;
  };
  region({10, 10, 20, 20}, "first");
  region({10, 10, 30, 30}, "second");
  region({66, 200, 67, 201}, "scaled");
  struct {
    double k;
    int x, y;
    std::string want;
  } cases[] = {
      {1, 10, 10, "first"},   // left/top edges hit
      {1, 19, 19, "first"},
      {1, 20, 19, "second"},  // right edge of the first misses it
      {1, 29, 29, "second"},
      {1, 30, 30, ""},        // outside everything
      {1.5, 100, 301, "scaled"},  // 100/1.5 = 66.6 -> 66, 301/1.5 = 200.6 -> 200
      {1.5, 14, 14, ""},
      {1.5, 15, 15, "first"},
  };
  for (auto& c : cases) {
    a->ui.k = c.k;
    in.x = c.x;
    in.y = c.y;
    in.held = 1;
    EXPECT_FALSE(a->Update());
    auto ran = ranNow();
    EXPECT_EQ(ran.size(), c.want.empty() ? 0u : 1u) << c.x << "," << c.y;
    if (!c.want.empty() && !ran.empty()) EXPECT_EQ(ran[0], c.want);
  }
  // a held button acts once
  a->ui.k = 1;
  in.x = in.y = 12;
  for (int held = 1; held <= 5; held++) {
    in.held = held;
    a->Update();
  }
  EXPECT_EQ(ranNow().size(), 1u);
}

TEST(App, EventsFromAnotherThreadArriveInOrderOnTheNextTick) {
  vt::FakeHome h;
  auto a = vt::makeApp(kManifest);
  vt::FakeInput in;
  a->attach(&in);
  int wakes = 0;
  a->s.inbox.setWake([&] { wakes++; });
  std::jthread t([&] {
    a->s.inbox.post(ev::ReleaseFound{"v9.0.0", "https://example.org/9"});
    a->s.inbox.post(ev::ReleaseFound{"v9.1.0", "https://example.org/91"});
  });
  t.join();
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(a->s.updates.newTag(), "");  // nothing changes the session off its own thread
  a->Update();
  EXPECT_EQ(a->s.updates.newTag(), "v9.1.0");
  EXPECT_EQ(a->s.updates.newURL(), "https://example.org/91");
  // A probe of a folder no longer chosen is dropped; one of the folder chosen is taken.
  a->s.on(ev::RootProbed{"/elsewhere", Preflight{"stale", "", {}}});
  EXPECT_NE(a->s.preflight().problem, "stale");
  a->s.on(ev::RootProbed{a->s.repoDir(), Preflight{"full", "", {}}});
  EXPECT_EQ(a->s.preflight().problem, "full");
}

TEST(App, CloseWithNothingRunningJustEndsTheLoop) {
  vt::FakeHome h;
  auto a = vt::makeApp(kManifest);
  vt::FakeInput in;
  a->attach(&in);
  EXPECT_FALSE(a->Update());
  in.close = true;
  EXPECT_TRUE(a->Update());
}


TEST(App, ARootThatIsNotAWholePathIsNeverTaken) {
  // A relative root would build wherever the installer was started from.
  for (std::string root : {"", "builds", "./x/../vessora"}) {
    SCOPED_TRACE(root);
    vt::FakeHome h;
    std::string st = h.cfg() + "/vessora-launcher/port.json";
    vt::writeFile(st, "{\"root\": \"" + root + "\", \"game\": \"/g\"}");
    auto a = vt::makeApp(kManifest);
    EXPECT_EQ(a->s.st.root, h.home() + "/vessora");
    a->s.st.root = root;  // however it came to be there, it is not written
    a->s.save();
    a->s.flushSaves();
    EXPECT_NE(vt::readFile(st).find("\"root\": \"\""), std::string::npos) << vt::readFile(st);
  }
}
