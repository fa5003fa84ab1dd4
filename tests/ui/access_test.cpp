// The accessibility model: every tour scene's tree against the regions -shots lists for
// it and the texts it draws, and the events between two trees.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "engine/canvas.h"
#include "ui/access.h"
#include "util.h"

using namespace vessora;
using plat::AccessEvent;
using plat::AccessNode;
using plat::AccessTree;
using plat::Role;

namespace {

// The regions -shots wrote for each scene, read back from the real executable's files.
std::vector<nlohmann::json> shotRegions(const std::string& dir) {
  // The child turns into the real executable through execl, which comes back only when it fails.
  // _exit then ends the child at once, so the forked copy of the test program never runs on into
  // the remaining tests. The display variables are dropped in the child alone, and the scale is
  // held at 1, which the caller counts on when it multiplies the regions by its own scale.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("VESSORA_SCALE", "1", 1);
    ::execl(VESSORA_BINARY, VESSORA_BINARY, "-shots", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waiting for the child's end before the first read keeps a half-written JSON file from being
  // parsed.
  int st = 0;
  ::waitpid(pid, &st, 0);
  std::vector<nlohmann::json> r;
  // Scenes are numbered from 0 and the first number without a file ends the list. If nothing was
  // written the result is empty, and the size check against the tour's scenes in the caller fails.
  for (int i = 0;; i++) {
    std::string f = dir + "/screen-" + std::to_string(i) + ".json";
    if (::access(f.c_str(), F_OK) != 0) break;
    r.push_back(nlohmann::json::parse(vt::readFile(f)));
  }
  return r;
}

// The role follows from the region's name: "toggle:hd" is a check box, and a name with no rule of
// its own is a button. The tests compare this with the role the tree gives.
Role roleOfName(const std::string& name) {
  if (name.starts_with("toggle:")) return Role::checkBox;
  if (name.starts_with("folder-open")) return Role::listItem;
  if (name == "release") return Role::link;
  return Role::button;
}

// Some node tells the drawn text s: as its name, description or text, whole or as a line
// of it, or shortened in the middle to fit.
bool told(const AccessTree& t, const std::string& s) {
  // The part before the ellipsis, so "/home/a…/keep" is also told by a node that holds "/home/a".
  // Without an ellipsis find gives npos and head is the whole of s. An empty head is skipped
  // below, since find would match it in every node.
  std::string head = s.substr(0, s.find("\u2026"));
  for (auto& n : t.nodes)
    for (const std::string* f : {&n.name, &n.description, &n.text})
      if (!s.empty() && (f->find(s) != std::string::npos || (!head.empty() && f->find(head) != std::string::npos))) return true;
  return false;
}

}  // namespace

TEST(Access, EveryTourSceneIsReadWhole) {
  vt::FakeHome h;
  std::vector<nlohmann::json> shots = shotRegions(h.dir / "shots");
  // The shots are taken once, at scale 1. Each round makes a fresh app and compares its tree with
  // those same regions multiplied by k, so rounding at 1.5 is tested too.
  for (double k : {1.0, 1.5}) {
    auto a = vt::makeApp(vt::readFile(VESSORA_SOURCE_DIR "/game/launcher.json"));
    a->setScale(k);
    std::vector<TourScene> scenes = tourScenes(*a);
    // From here n picks both the scene and its shot, so the two lists must have the same length
    // and order.
    ASSERT_EQ(scenes.size(), shots.size());
    Canvas c(static_cast<int>(900 * k), static_cast<int>(580 * k));
    for (size_t n = 0; n < scenes.size(); n++) {
      SCOPED_TRACE("scene " + std::to_string(n) + " at scale " + std::to_string(k));
      std::vector<Box> boxes;
      // The order matters: begin opens the frame, then the scene's focus and the list for drawn
      // boxes are set, and only then does draw run. accessTree comes last because it needs the
      // boxes and the hits that the drawing left behind.
      a->ui.begin();
      a->ui.focus = scenes[n].focus;
      a->ui.boxes = &boxes;
      draw(a->ui, c, scenes[n].f);
      // boxes lives for this one scene only, so the pointer to it must not stay in the ui.
      a->ui.boxes = nullptr;
      AccessTree t = accessTree(scenes[n].f, a->ui, boxes);
      ASSERT_FALSE(t.nodes.empty());
      EXPECT_EQ(t.nodes[0].role, Role::window);
      // Every region the tour lists with a label: its node, role, name, place and focus.
      const nlohmann::json& regions = shots[n];
      // One index ties three things together: the JSON region, the hit in nextHits and the region
      // number a node carries. Were the counts different, the checks below would compare unrelated
      // regions.
      ASSERT_EQ(regions.size(), a->ui.nextHits.size());
      for (size_t i = 0; i < regions.size(); i++) {
        const auto& r = regions[i];
        std::string label = r["label"];
        if (label.empty()) continue;
        auto it = std::find_if(t.nodes.begin(), t.nodes.end(), [&](const AccessNode& x) { return x.region == static_cast<int>(i); });
        ASSERT_NE(it, t.nodes.end()) << r.dump();
        EXPECT_EQ(it->regionName, r["name"]);
        EXPECT_EQ(it->name, label);
        EXPECT_EQ(it->role, roleOfName(r["name"])) << label;
        EXPECT_TRUE(it->enabled && it->focusable) << label;
        EXPECT_EQ(it->focused, scenes[n].focus == static_cast<int>(i)) << label;
        // Places round down and widths round up, so a scaled node does not lose a part of a pixel:
        // at 1.5 an x of 33 becomes 49 and a w of 33 becomes 50.
        EXPECT_EQ(it->x, static_cast<int>(std::floor(r["x"].get<int>() * k))) << label;
        EXPECT_EQ(it->y, static_cast<int>(std::floor(r["y"].get<int>() * k))) << label;
        EXPECT_EQ(it->w, static_cast<int>(std::ceil(r["w"].get<int>() * k))) << label;
        if (it->role == Role::listItem) EXPECT_EQ(t.nodes[static_cast<size_t>(it->parent)].role, Role::list);
      }
      // Nothing drawn is left out: every text, and every button drawn off, is a node's.
      for (const Box& b : boxes) {
        if (!b.button) {
          EXPECT_TRUE(told(t, b.what)) << "\"" << b.what << "\" is drawn and not told";
          continue;
        }
        // A drawn button whose label is among the hits can be pressed, and the region loop above
        // has checked it. One without a hit is drawn off: it must still have a node, but one that
        // is neither enabled nor focusable.
        bool on = std::any_of(a->ui.nextHits.begin(), a->ui.nextHits.end(), [&](const Hit& x) { return x.label == b.what; });
        if (on) continue;
        auto it = std::find_if(t.nodes.begin(), t.nodes.end(), [&](const AccessNode& x) { return x.name == b.what; });
        ASSERT_NE(it, t.nodes.end()) << b.what;
        EXPECT_FALSE(it->enabled || it->focusable) << b.what;
      }
      // Each screen says what it is, and nothing lies outside the window.
      EXPECT_TRUE(std::any_of(t.nodes.begin(), t.nodes.end(), [](const AccessNode& x) { return x.role == Role::heading; }));
      for (auto& x : t.nodes) {
        // One pixel of slack allows for the rounding of place and size: at 1.5 the right edge may
        // reach 1351 and the bottom 871.
        EXPECT_TRUE(x.x >= 0 && x.y >= 0 && x.x + x.w <= std::ceil(900 * k) + 1 && x.y + x.h <= std::ceil(580 * k) + 1) << x.name;
        // The window, at index 0, is the only node that may lack a parent.
        EXPECT_TRUE(x.parent >= 0 || &x == &t.nodes[0]) << x.name;
      }
      // What the screen model holds beyond its texts: the progress, the ticks, the reason.
      std::visit(Overloaded{
                     [&](const WorkModel& m) {
                       auto bar = std::find_if(t.nodes.begin(), t.nodes.end(), [](const AccessNode& x) { return x.role == Role::progressBar; });
                       ASSERT_NE(bar, t.nodes.end());
                       // The model holds a fraction and the node a percentage: 0.25 must be told
                       // as 25.
                       EXPECT_NEAR(bar->value, m.bar.frac * 100, 1e-9);
                       EXPECT_TRUE(bar->busy && t.nodes[0].busy);
                       bool panel = std::any_of(t.nodes.begin(), t.nodes.end(), [](const AccessNode& x) { return x.role == Role::panel; });
                       EXPECT_EQ(panel, m.details);
                     },
                     [&](const ChooseModel& m) {
                       for (auto& x : t.nodes)
                         if (x.role == Role::checkBox)
                           EXPECT_EQ(x.checked, std::find(m.picked.begin(), m.picked.end(), x.regionName.substr(7)) != m.picked.end()) << x.name;
                     },
                     [&](const FailModel& m) {
                       auto reason = std::find_if(t.nodes.begin(), t.nodes.end(), [&](const AccessNode& x) { return x.name == m.reason; });
                       ASSERT_NE(reason, t.nodes.end());
                       EXPECT_TRUE(reason->announce);
                     },
                     [](const auto&) {},
                 },
                 scenes[n].f.screen);
    }
  }
}

namespace {
AccessNode node(Role r, std::string name, bool focused = false, bool checked = false, double value = -1, bool announce = false) {
  AccessNode n;
  n.role = r;
  n.name = std::move(name);
  // Parents are indexes into the tree's nodes. treeOf puts the window at 0, so every other node
  // built here hangs directly under it.
  n.parent = r == Role::window ? -1 : 0;
  n.focused = focused;
  n.checked = checked;
  n.value = value;
  n.announce = announce;
  return n;
}
AccessNode off(AccessNode n) {
  n.enabled = false;
  return n;
}
AccessNode region(AccessNode n, std::string name) {
  n.regionName = std::move(name);
  return n;
}
AccessTree treeOf(int screen, std::vector<AccessNode> nodes) {
  AccessTree t;
  t.screen = screen;
  t.nodes = std::move(nodes);
  // The window goes in front, so the nodes a case lists count from 1. An expected "focus:2" means
  // the second node listed.
  t.nodes.insert(t.nodes.begin(), node(Role::window, "W"));
  return t;
}
std::string kinds(const std::vector<AccessEvent>& es) {
  // Indexed by the event's kind, so the names must stand in the order of AccessEvent's kinds.
  static const char* names[] = {"focus", "screen", "checked", "enabled", "busy", "value", "name", "announce"};
  std::string r;
  // Events are joined by spaces in the order they came, with the text added only when there is
  // one: "checked:1 name:2=Build 1". The cases therefore check order as well as content.
  for (auto& e : es) r += std::string(r.empty() ? "" : " ") + names[e.kind] + ":" + std::to_string(e.node) + (e.text.empty() ? "" : "=" + e.text);
  return r;
}
}  // namespace

TEST(Access, ChangesBecomeEvents) {
  using namespace std::chrono;
  // A fixed time instead of the clock's own, so the cases about the one-second pace do not depend
  // on how fast the test runs.
  auto t0 = steady_clock::time_point{} + hours(1);
  struct Case {
    const char* what;
    AccessTree before, after;
    steady_clock::duration later;
    std::string want;
    int generation = 0;  // 0: the next one for another screen, the same for this one
  } cases[] = {
      {"a new screen: its heading, its first focus, its reason",
       treeOf(0, {node(Role::button, "Build", true)}),
       treeOf(4, {node(Role::heading, "The build stopped"), node(Role::label, "No compiler", false, false, -1, true), node(Role::button, "Try again", true)}),
       {}, "screen:0=The build stopped announce:2=No compiler focus:3=Try again"},
      {"the ring moves",
       treeOf(0, {node(Role::button, "A", true), node(Role::button, "B")}),
       treeOf(0, {node(Role::button, "A"), node(Role::button, "B", true)}), {}, "focus:2=B"},
      {"a tick", treeOf(1, {node(Role::checkBox, "HD")}), treeOf(1, {node(Role::checkBox, "HD", false, true)}), {}, "checked:1"},
      // Readers keep the states they read: Build left "grayed" after the tick that enabled it.
      {"a tick enables Build and renames it",
       treeOf(1, {node(Role::checkBox, "HD", true), off(node(Role::button, "Build"))}),
       treeOf(1, {node(Role::checkBox, "HD", true, true), node(Role::button, "Build 1")}), {}, "checked:1 enabled:2 name:2=Build 1"},
      {"the progress within the second after the last told: kept for later",
       treeOf(2, {node(Role::progressBar, "P", false, false, 10)}), treeOf(2, {node(Role::progressBar, "P", false, false, 20)}),
       milliseconds(400), ""},
      {"the progress a second later", treeOf(2, {node(Role::progressBar, "P", false, false, 10)}),
       treeOf(2, {node(Role::progressBar, "P", false, false, 20)}), milliseconds(1000), "value:1"},
      {"a new step is announced, the same one is not again",
       treeOf(2, {node(Role::label, "Step 1 of 6", false, false, -1, true)}),
       treeOf(2, {node(Role::label, "Step 2 of 6", false, false, -1, true)}), {}, "name:1=Step 2 of 6 announce:1=Step 2 of 6"},
      {"a step two nodes show is told once",
       treeOf(2, {node(Role::label, "Step 1 of 6", false, false, -1, true), node(Role::progressBar, "Step 1 of 6", false, false, 10, true)}),
       treeOf(2, {node(Role::label, "Step 2 of 6", false, false, -1, true), node(Role::progressBar, "Step 2 of 6", false, false, 10, true)}), {},
       "name:1=Step 2 of 6 announce:1=Step 2 of 6 name:2=Step 2 of 6"},
      {"nothing changed", treeOf(2, {node(Role::label, "Step 2 of 6", false, false, -1, true)}),
       treeOf(2, {node(Role::label, "Step 2 of 6", false, false, -1, true)}), {}, ""},
      {"a line comes on the same screen: the nodes stay, no heading told",
       treeOf(2, {node(Role::heading, "H")}), treeOf(2, {node(Role::heading, "H"), node(Role::label, "12 MB of 48 MB")}), {}, "screen:0"},
      {"the focus stays when a line comes after it", treeOf(2, {node(Role::button, "Cancel", true)}),
       treeOf(2, {node(Role::button, "Cancel", true), node(Role::label, "12 MB of 48 MB")}), {}, "screen:0"},
      // A reader holding the old name of Back would read a Restore under it.
      {"rows listed before the buttons: every node is new, the focus told under its new name",
       treeOf(7, {node(Role::heading, "Your saves"), region(node(Role::button, "Back", true), "back")}),
       treeOf(7, {node(Role::heading, "Your saves"), region(node(Role::button, "Restore"), "restore:0"),
                  region(node(Role::button, "Back", true), "back")}), {},
       "screen:0 focus:3=Back", 8},
  };
  for (auto& c : cases) {
    // Every case starts with a pace of its own, last told at t0 with 10, the value the progress
    // cases begin from. Going to 20 after 400 ms gives no event, after 1000 ms it gives "value:1".
    AccessPace pace{t0, 10};
    c.before.generation = 7;
    // accessChanges also sets the generation of the tree after, which is why the cases are not
    // const.
    auto events = accessChanges(c.before, c.after, pace, t0 + c.later);
    EXPECT_EQ(kinds(events), c.want) << c.what;
    // Starting from 7, the same screen keeps 7 and another screen gets 8. The case with rows put
    // before the buttons asks for 8 although its screen stays the same.
    EXPECT_EQ(c.after.generation, c.generation ? c.generation : c.before.screen == c.after.screen ? 7 : 8) << c.what;
  }
}
