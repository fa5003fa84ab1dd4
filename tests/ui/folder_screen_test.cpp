// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "engine/canvas.h"
#include "core/paths.h"
#include "ui/screens/folder.h"
#include "ui/kit.h"
#include "util.h"

using namespace vessora;

namespace {

struct Drawn {
  Kit ui;
  Canvas c{900, 580};
  std::vector<Box> boxes;
  Drawn() { EXPECT_FALSE(ui.load()); }
  void draw(const FolderModel& m) {
    boxes.clear();
    ui.begin();
    ui.boxes = &boxes;
    drawFolder(ui, c, m);
    ui.boxes = nullptr;
  }
  Action press(size_t i) { return ui.nextHits.at(i).act; }
};

FolderModel inside(size_t n, size_t first = 0) {
  FolderModel m;
  m.title = "The folder Corvane is installed in";
  m.place = "/home/u/Games";
  m.listing.path = m.place;
  m.listed = true;
  for (size_t i = 0; i < n; i++) {
    std::string name = "Folder " + std::to_string(i) + (i == 2 ? std::string(200, 'x') : "");
    m.listing.items.push_back({name, m.place + "/" + name, i == 1});
  }
  m.first = first;
  return m;
}

// The installer driven through its own folder screen: keys and typed text each tick,
// then a frame.
struct OnScreen {
  struct Typing : vt::FakeInput {
    std::vector<Key> queue;
    std::string text;
    std::vector<Key> keys() override { return std::exchange(queue, {}); }
    std::string typed() override { return std::exchange(text, {}); }
  };
  vt::FakeHome h;
  std::unique_ptr<App> a;
  Typing in;
  Canvas c{900, 580};
  OnScreen() : a(vt::makeApp(R"({"title":"T","repo":"o/c","game":{"name":"C","files":["cv.exe"]}})")) {
    a->attach(&in);
    in.x = in.y = -100;
    std::filesystem::create_directories(h.dir / "empty");
    vt::ScopedEnv none("PATH", h.dir / "empty");  // no dialog program: the installer's own screen
    a->s.chooseGame();
    EXPECT_EQ(a->s.scr, folderScreen);
  }
  void tick(std::string text = "", std::vector<Key> keys = {}) {
    in.text = std::move(text);
    in.queue = std::move(keys);
    a->Update();
    a->Draw(c);
  }
  bool open(const std::string& dir) {
    a->s.apply(act::FolderOpen{dir});
    return vt::waitFor([&] {
      tick();
      return a->s.picking.folders().listed;
    }, 30);
  }
  // The folder the focused row opens.
  std::string focused() {
    tick();
    auto f = a->ui.focus;
    if (f < 0 || f >= static_cast<int>(a->ui.hits.size())) return "(no focus)";
    auto* o = std::get_if<act::FolderOpen>(&a->ui.hits[static_cast<size_t>(f)].act);
    return o ? baseName(o->path) : "(not a folder)";
  }
};

}  // namespace

// Letters typed within a second of each other move the focus to the first folder whose
// name starts with them; after a pause, typing starts a new name.
TEST(FolderScreen, TypingTheStartOfANameFocusesIt) {
  OnScreen d;
  std::string dir = d.h.dir / "many";
  for (int i = 0; i < 60; i++) std::filesystem::create_directories(dir + "/f" + std::to_string(100 + i));
  for (auto n : {"Corvane", "corvid", "Beta", "zeta"}) std::filesystem::create_directories(dir + "/" + n);
  ASSERT_TRUE(d.open(dir));
  struct {
    std::string typed;
    int pause;  // seconds before it
    std::string want;
  } cases[] = {
      {"c", 0, "Corvane"},  {"o", 0, "Corvane"}, {"RVI", 0, "corvid"}, {"f14", 2, "f140"},
      {"3", 0, "f143"},     {"z", 2, "zeta"},    {"q", 2, "zeta"},     {"b", 2, "Beta"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.typed);
    d.a->s.ahead += std::chrono::seconds(c.pause);
    d.tick(c.typed);
    EXPECT_EQ(d.focused(), c.want);
  }
  // Enter opens the folder the focus is on.
  d.tick("", {Key::press});
  EXPECT_EQ(d.a->s.picking.folders().place, dir + "/Beta");
}

// A name the state file cannot hold is refused as the system dialog's answer is.
TEST(FolderScreen, ANameThatIsNotUTF8IsRefused) {
  OnScreen d;
  std::string game = d.h.home() + "/Spiele \xff\xfe";
  vt::writeFile(game + "/cv.exe", "");
  d.a->s.st.game.clear();
  std::string found = d.a->s.found;
  ASSERT_TRUE(d.open(game));
  EXPECT_TRUE(d.a->s.picking.folders().listing.game);
  d.a->s.apply(act::FolderChoose{});
  EXPECT_EQ(d.a->s.msg, "That folder's name holds characters the installer cannot keep. Rename it or pick another one.");
  EXPECT_EQ(d.a->s.st.game, "");
  EXPECT_EQ(d.a->s.found, found);
}

TEST(FolderScreen, RowsOpenPagesMoveAndEveryTextFits) {
  Drawn d;
  struct Case {
    size_t n, first;
    size_t rows;            // regions before the three buttons
    size_t firstOpened;     // the folder the first folder row opens
    bool before, after;     // paging rows
  };
  const Case cases[] = {{3, 0, 3, 0, false, false},
                        {8, 0, 8, 0, false, false},
                        {9, 0, 8, 0, false, true},
                        {20, 7, 8, 7, true, true},
                        {20, 14, 7, 14, true, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " folders from " << c.first);
    auto m = inside(c.n, c.first);
    d.draw(m);
    ASSERT_EQ(d.ui.nextHits.size(), c.rows + 3);  // Cancel, Up, Choose
    size_t row = c.before ? 1 : 0;
    auto open = std::get<act::FolderOpen>(d.press(row));
    EXPECT_EQ(open.path, m.listing.items[c.firstOpened].path);
    if (c.before) EXPECT_LT(std::get<act::FolderPage>(d.press(0)).by, 0);
    EXPECT_TRUE(std::holds_alternative<act::FolderCancel>(d.press(c.rows)));
    EXPECT_TRUE(std::holds_alternative<act::FolderUp>(d.press(c.rows + 1)));
    EXPECT_TRUE(std::holds_alternative<act::FolderChoose>(d.press(c.rows + 2)));
    for (auto& b : d.boxes) {
      EXPECT_LE(b.x + b.w, 864.5) << b.what;
      for (auto& o : d.boxes)
        if (&o != &b && !b.button && !o.button) EXPECT_FALSE(b.overlaps(o)) << b.what << " / " << o.what;
    }
    if (c.after) {
      int by = std::get<act::FolderPage>(d.press(c.rows - 1)).by;
      pageFolder(m, by);
      d.draw(m);
      // The next page starts with the folder after the last one shown.
      size_t shownLast = c.first + (c.rows - (c.before ? 1 : 0) - 1) - 1;
      EXPECT_EQ(std::get<act::FolderOpen>(d.press(1)).path, m.listing.items[shownLast + 1].path);
    }
  }
}

TEST(FolderScreen, StartingPlacesAndWaiting) {
  Drawn d;
  FolderModel m;
  m.title = "Where to build it";
  m.listed = true;
  m.places = {{"Home", "/home/u"}, {"/", "/"}, {"Steam games", "/home/u/.steam/steam/steamapps/common"}};
  d.draw(m);
  // Three places, Cancel, Choose disabled; Up disabled: nothing is above the places.
  ASSERT_EQ(d.ui.nextHits.size(), 4u);
  EXPECT_EQ(std::get<act::FolderOpen>(d.press(2)).path, "/home/u/.steam/steam/steamapps/common");
  EXPECT_TRUE(std::holds_alternative<act::FolderCancel>(d.press(3)));
  // A place whose folders have not come yet: no rows and nothing to choose yet.
  m.place = "/home/u";
  m.listed = false;
  d.draw(m);
  EXPECT_TRUE(m.waiting());
  ASSERT_EQ(d.ui.nextHits.size(), 2u);  // Cancel, Up
  bool says = false;
  for (auto& b : d.boxes) says |= b.what.find("Looking in this folder") != std::string::npos;
  EXPECT_TRUE(says);
  auto before = m.hash();
  m.listed = true;
  EXPECT_NE(m.hash(), before);
}

// The window redraws only when the model's hash changes: a starting place whose label
// changes (a Steam library named after its drive) while its path stays must redraw.
TEST(FolderScreen, TheHashFollowsWhatTheRowsShow) {
  FolderModel a;
  a.listed = true;
  a.places = {{"Home", "/home/u"}, {"Steam library", "/mnt/games"}};
  FolderModel b = a;
  b.places[1].label = "Games (Steam)";
  EXPECT_NE(a.hash(), b.hash());
  EXPECT_EQ(a.hash(), FolderModel(a).hash());
}
