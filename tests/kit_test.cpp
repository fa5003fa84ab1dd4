/*
 * Checks the Kit's text fitting, its buttons and its face cache with real faces loaded, since
 * wrapping and shortening depend on measured widths. Button tests draw on a Canvas, then read back
 * the pixels, the hover flag and the click areas gathered in nextHits.
 */
#include <gtest/gtest.h>

#include <random>

#include "ui/kit.h"
#include "engine/canvas.h"
#include "paths.h"
#include "util.h"

using namespace vessora;

namespace {
// A kit with its faces, as the application has it.
struct Loaded {
  Kit ui;
  Loaded() {
    if (Error e = ui.load()) throw std::runtime_error(e.message());
  }
};
}  // namespace

TEST(Kit, Wrap) {
  Loaded k;
  Kit& a = k.ui;
  // Empty text still gives one empty line, not an empty list.
  EXPECT_EQ(a.wrap("", 15, regularKind, 100), std::vector<std::string>{""});
  EXPECT_EQ(a.wrap("a\n\nb", 15, regularKind, 500), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(a.wrap("  lots   of \t space  ", 15, regularKind, 500), std::vector<std::string>{"lots of space"});
  std::string word(60, 'W');
  // A word wider than the limit is not broken up: it gets a line to itself and sticks out.
  EXPECT_EQ(a.wrap("x " + word + " y", 15, regularKind, 100), (std::vector<std::string>{"x", word, "y"}));
  // a word that makes the line exactly w wide stays on it
  double exact = a.width("one two", 15, regularKind);
  EXPECT_EQ(a.wrap("one two three", 15, regularKind, exact), (std::vector<std::string>{"one two", "three"}));
  // A hundredth less pushes "two" off the first line, and "two three" does not fit either, so each
  // word stands alone.
  EXPECT_EQ(a.wrap("one two three", 15, regularKind, exact - 0.01), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(Kit, FitMatchesTheShorteningLoop) {
  Loaded k;
  Kit& a = k.ui;
  // Nine characters come back whole even when only 1 wide is allowed. From ten on, the least that
  // remains is two characters at each end around the ellipsis.
  EXPECT_EQ(a.fit("123456789", 16, regularKind, 1), "123456789");
  EXPECT_EQ(a.fit("1234567890", 16, regularKind, 1), "12 \u2026 90");
  EXPECT_EQ(a.fit("short", 16, regularKind, 800), "short");
  std::string accents = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  EXPECT_EQ(a.fit(accents, 16, regularKind, 1), "\xc3\xa9\xc3\xa9 \u2026 \xc3\xa9\xc3\xa9");  // never cuts a character
  // A fixed seed gives the same texts on each run, so a failure can be repeated. The alphabet
  // mixes characters of one, two and three bytes, and vt::loopFit supplies the expected answer for
  // widths from 20 to 919.
  std::mt19937 rng(7);
  const std::string alphabet[] = {"a", "W", "i", " ", "/", "\xc3\xa9", "\xe2\x9c\x93", "m", "1"};
  for (int round = 0; round < 300; round++) {
    std::string s;
    int len = static_cast<int>(rng() % 400);
    for (int i = 0; i < len; i++) s += alphabet[rng() % 9];
    double w = 20 + rng() % 900;
    int kind = static_cast<int>(rng() % 3);
    ASSERT_EQ(a.fit(s, 12, kind, w), vt::loopFit(a, s, 12, kind, w)) << s << " w=" << w;
  }
}

TEST(Kit, FitOfAHugeLine) {
  Loaded k;
  std::string huge(20u << 20, 'x');
  huge += "end";
  // The loop as first written measures millions of ever-longer texts here; fitting may
  // measure only about what can be shown, not the line. bench/ has the timing.
  k.ui.measured = 0;
  std::string r = k.ui.fit(huge, 12, monoKind, 796);
  EXPECT_LT(k.ui.measured, 64u * 1024) << "fitting measured " << k.ui.measured << " bytes of text";
  EXPECT_NE(r.find(" \u2026 "), std::string::npos);
  EXPECT_TRUE(r.starts_with("xx") && r.ends_with("xxend")) << r;
  EXPECT_LE(k.ui.width(r, 12, monoKind), 796);
}

TEST(Kit, LightenAndButtons) {
  Loaded k;
  Kit& a = k.ui;
  // Each colour channel rises by 24 and stops at 255: 240 and 250 both reach 255, 10 becomes 34.
  // Alpha is not raised but comes out as 255, whatever it was.
  EXPECT_EQ(lighten({240, 250, 10, 7}, 24), (Color{255, 255, 34, 255}));
  EXPECT_EQ(lighten(theme::edge, 24), (Color{66, 73, 90, 255}));
  EXPECT_EQ(lighten(a.accent, 24), (Color{232, 76, 68, 255}));
  Canvas c(900, 580);
  a.begin();
  // The click area is cut to whole pixels: 674.9 becomes 674 and 674.9 + 170 = 844.9 becomes 844.
  // The cursor at 674 is therefore just inside, though left of the x asked for.
  a.cursor = {674, 170};
  a.button(c, 674.9, 162, 170, 40, "Edge", false, true, act::Build{});
  ASSERT_EQ(a.nextHits.size(), 1u);
  EXPECT_EQ(a.nextHits[0].r.minX, 674);
  EXPECT_EQ(a.nextHits[0].r.maxX, 844);
  EXPECT_EQ(a.nextHits[0].name, "build");  // named by what it asks for, labelled as drawn
  EXPECT_EQ(a.nextHits[0].label, "Edge");
  EXPECT_TRUE(a.hover);
  EXPECT_EQ(c.at(676, 190), lighten(theme::edge, 24));  // hovered fill, away from the label
  a.cursor.first = 844;  // exactly Max.x: outside
  // Still true from the button above, so it is cleared to let the next check speak for this one
  // alone.
  a.hover = false;
  a.button(c, 674.9, 162, 170, 40, "Edge", false, true, act::Build{});
  EXPECT_FALSE(a.hover);
  EXPECT_EQ(c.at(676, 190), theme::edge);
  a.button(c, 10, 10, 100, 50, "Off", true, false, act::Build{});
  // The two are both Edge buttons: no begin() came between them, so the second was added to the
  // first.
  EXPECT_EQ(a.nextHits.size(), 2u);  // disabled registers nothing
  a.cursor = {20, 20};
  a.button(c, 10, 10, 100, 50, "Off", true, false, act::Build{});
  EXPECT_FALSE(a.hover);
  EXPECT_EQ(c.at(14, 55), theme::panel);
}

TEST(Kit, FaceCacheKeysOnQuarterPixels) {
  Loaded k;
  Kit& a = k.ui;
  // The key is size times k times 4, cut to a whole number: 12 * 1.5 * 4 = 72.
  a.k = 1.5;
  auto f1 = a.face(12, regularKind);
  EXPECT_EQ(a.face(12.1, regularKind), f1);  // 72.6 -> 72
  EXPECT_NE(a.face(12.2, regularKind), f1);  // 73.2 -> 73
  EXPECT_NE(a.face(12, boldKind), f1);
}
