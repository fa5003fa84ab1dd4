/*
 * Draws the folder chooser from hand-made models and reads back what the drawing left behind: the
 * boxes of what was drawn and the actions of the regions that can be pressed. Nothing is clicked;
 * a press just looks up the action stored at an index, with rows first and buttons after them. A
 * changed model therefore has to be drawn again before its actions are read.
 */
#include <gtest/gtest.h>

#include "engine/canvas.h"
#include "ui/folder.h"
#include "ui/kit.h"

using namespace vessora;

namespace {

struct Drawn {
  Kit ui;
  Canvas c{900, 580};
  std::vector<Box> boxes;
  // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor.
  Drawn() { EXPECT_FALSE(ui.load()); }
  void draw(const FolderModel& m) {
    boxes.clear();
    ui.begin();
    // The kit is lent this vector for one drawing only; clearing it first keeps an earlier
    // screen's boxes out of the overlap checks.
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
    // Folder 2 gets 200 extra letters, so the cases that start at folder 0 also check that an
    // overlong name keeps within its row.
    std::string name = "Folder " + std::to_string(i) + (i == 2 ? std::string(200, 'x') : "");
    m.listing.items.push_back({name, m.place + "/" + name, i == 1});
  }
  m.first = first;
  return m;
}

}  // namespace

TEST(FolderScreen, RowsOpenPagesMoveAndEveryTextFits) {
  Drawn d;
  struct Case {
    size_t n, first;
    // Paging rows count here too: 20 folders from 7 give one row back, folders 7 to 12 and one row
    // on, 8 in all.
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
      // Only pairs of texts are compared, since a button's box may well lie over its own label.
      for (auto& o : d.boxes)
        if (&o != &b && !b.button && !o.button) EXPECT_FALSE(b.overlaps(o)) << b.what << " / " << o.what;
    }
    if (c.after) {
      // The row that pages on is the last one before the buttons. For 9 folders from 0 that is
      // index 7, after folders 0 to 6, so the next page must open with folder 7, at index 1 behind
      // the new row that pages back.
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
  // Nothing but listed changes between the two hashes, so the hash itself has to tell a folder
  // still being read from one that has been read.
  m.listed = true;
  EXPECT_NE(m.hash(), before);
}
