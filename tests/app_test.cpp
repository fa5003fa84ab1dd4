/*
 * Steps an App by hand through Update() with a fake home folder and fake input, so no window or
 * real settings are needed. Input fields are set first, then one Update() call is one tick: it
 * dispatches a fresh click to the hit regions, runs the actions queued in `later`, and returns
 * true once the loop should end. The last test goes through the state file instead, checking what
 * start-up accepts as a root and what save() writes back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "app.h"
#include "fatal.h"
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
  a->in = &in;
  std::vector<std::string> ran;
  auto region = [&](Rect r, std::string name) { a->ui.nextHits.push_back(Hit{r, [&ran, name] { ran.push_back(name); }}); };
  region({10, 10, 20, 20}, "first");
  region({10, 10, 30, 30}, "second");
  // One unit wide and high, so it shows that scaled positions are cut, not rounded: 66.6 rounded
  // up to 67 would fall on the excluded right edge.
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
    ran.clear();
    a->ui.k = c.k;
    in.x = c.x;
    in.y = c.y;
    // `held` counts the ticks the button has been down; 1 is the tick of the press, the one that
    // clicks.
    in.held = 1;
    EXPECT_FALSE(a->Update());
    EXPECT_EQ(ran.size(), c.want.empty() ? 0u : 1u) << c.x << "," << c.y;
    if (!c.want.empty() && !ran.empty()) EXPECT_EQ(ran[0], c.want);
  }
  // a held button acts once
  ran.clear();
  a->ui.k = 1;
  in.x = in.y = 12;
  for (int held = 1; held <= 5; held++) {
    in.held = held;
    a->Update();
  }
  EXPECT_EQ(ran.size(), 1u);
}

TEST(App, LaterRunsInOrderOnTheNextTick) {
  vt::FakeHome h;
  auto a = vt::makeApp(kManifest);
  vt::FakeInput in;
  a->in = &in;
  std::vector<int> order;
  std::jthread t([&] {
    std::lock_guard l(a->mu);
    a->later.push_back([&] { order.push_back(1); });
    a->later.push_back([&] {
      order.push_back(2);
      std::lock_guard l2(a->mu);  // actions run without the lock
      a->later.push_back([&] { order.push_back(3); });
    });
  });
  t.join();
  int f0 = a->frame;
  a->Update();
  EXPECT_EQ(a->frame, f0 + 1);
  // The third action was queued while this tick's batch ran, so it waits for the next tick. An
  // action that queues itself again therefore cannot keep one Update() from returning.
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  a->Update();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(App, CloseWithNothingRunningJustEndsTheLoop) {
  vt::FakeHome h;
  auto a = vt::makeApp(kManifest);
  vt::FakeInput in;
  a->in = &in;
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
    // The state file has to be in place before this call, since the app reads it while being made.
    auto a = vt::makeApp(kManifest);
    EXPECT_EQ(a->st.root, h.home() + "/vessora");
    a->st.root = root;  // however it came to be there, it is not written
    a->save();
    EXPECT_NE(vt::readFile(st).find("\"root\": \"\""), std::string::npos) << vt::readFile(st);
  }
}
