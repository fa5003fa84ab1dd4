#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "ui/kit.h"
#include "ui/text.h"
#include "engine/canvas.h"
#include "core/paths.h"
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
  EXPECT_EQ(a.wrap("", 15, regularKind, 100), std::vector<std::string>{""});
  EXPECT_EQ(a.wrap("a\n\nb", 15, regularKind, 500), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(a.wrap("  lots   of \t space  ", 15, regularKind, 500), std::vector<std::string>{"lots of space"});
  std::string word(60, 'W');
  EXPECT_EQ(a.wrap("x " + word + " y", 15, regularKind, 100), (std::vector<std::string>{"x", word, "y"}));
  // a word that makes the line exactly w wide stays on it
  double exact = a.width("one two", 15, regularKind);
  EXPECT_EQ(a.wrap("one two three", 15, regularKind, exact), (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(a.wrap("one two three", 15, regularKind, exact - 0.01), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(Kit, FitMatchesTheShorteningLoop) {
  Loaded k;
  Kit& a = k.ui;
  EXPECT_EQ(a.fit("123456789", 16, regularKind, 1), "123456789");
  EXPECT_EQ(a.fit("1234567890", 16, regularKind, 1), "12 \u2026 90");
  EXPECT_EQ(a.fit("short", 16, regularKind, 800), "short");
  std::string accents = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  EXPECT_EQ(a.fit(accents, 16, regularKind, 1), "\xc3\xa9\xc3\xa9 \u2026 \xc3\xa9\xc3\xa9");  // never cuts a character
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
  EXPECT_EQ(lighten({240, 250, 10, 7}, 24), (Color{255, 255, 34, 255}));
  EXPECT_EQ(lighten(theme::edge, 24), (Color{66, 73, 90, 255}));
  EXPECT_EQ(lighten(a.accent, 24), (Color{232, 76, 68, 255}));
  Canvas c(900, 580);
  a.begin();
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
  a.hover = false;
  a.button(c, 674.9, 162, 170, 40, "Edge", false, true, act::Build{});
  EXPECT_FALSE(a.hover);
  EXPECT_EQ(c.at(676, 190), theme::edge);
  a.button(c, 10, 10, 100, 50, "Off", true, false, act::Build{});
  EXPECT_EQ(a.nextHits.size(), 2u);  // disabled registers nothing
  a.cursor = {20, 20};
  a.button(c, 10, 10, 100, 50, "Off", true, false, act::Build{});
  EXPECT_FALSE(a.hover);
  EXPECT_EQ(c.at(14, 55), theme::panel);
}

TEST(Kit, FaceCacheKeysOnQuarterPixels) {
  Loaded k;
  Kit& a = k.ui;
  a.k = 1.5;
  auto f1 = a.face(12, regularKind);
  EXPECT_EQ(a.face(12.1, regularKind), f1);  // 72.6 -> 72
  EXPECT_NE(a.face(12.2, regularKind), f1);  // 73.2 -> 73
  EXPECT_NE(a.face(12, boldKind), f1);
}

namespace {
// The pixels of a text drawn alone.
std::vector<Color> picture(Kit& ui, const std::string& s, int kind = regularKind) {
  Canvas c(400, 60);
  ui.text(c, s, 10, 10, 24, kind, theme::white);
  std::vector<Color> r;
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 400; x++) r.push_back(c.at(x, y));
  return r;
}
}  // namespace

// Letters the embedded faces lack are drawn from the system's faces, not as boxes; the
// order of the letters shows, and bold text asks for a bold face.
TEST(Kit, LettersTheEmbeddedFacesLackComeFromTheSystem) {
  Loaded k;
  Typesetter& ts = k.ui.typesetter();
  const std::string yamada = "\u5c71\u7530", tayama = "\u7530\u5c71";
  for (int kind : {regularKind, boldKind, monoKind}) {
    const Shaped& sh = ts.shape(yamada, kind);
    ASSERT_EQ(sh.glyphs.size(), 2u);
    for (const Glyph& g : sh.glyphs) {
      EXPECT_GE(g.face, 3) << "kind " << kind << " drew an ideograph from its own face";
      EXPECT_NE(g.id, 0u) << "kind " << kind << " drew the missing-glyph box";
    }
    EXPECT_TRUE(std::filesystem::exists(pathOf(ts.faceName(sh.glyphs[0].face)))) << ts.faceName(sh.glyphs[0].face);
  }
  EXPECT_NE(ts.faceName(ts.faceFor(U'\u5c71', regularKind)), ts.faceName(ts.faceFor(U'\u5c71', boldKind)));
  EXPECT_EQ(ts.faceFor(U'a', regularKind), regularKind);
  EXPECT_NE(picture(k.ui, yamada), picture(k.ui, tayama));
  EXPECT_GT(k.ui.width(yamada, 24, regularKind), 40);
  // A letter no face has is still drawn (as the box) and measured.
  EXPECT_EQ(ts.shape("\U0010FFFD", regularKind).glyphs.at(0).id, 0u);
  // Cyrillic, Greek and Latin stay in the embedded face.
  for (const Glyph& g : ts.shape("\u042e\u043b\u044f \u03b1\u03b2 \u00e9", regularKind).glyphs) EXPECT_EQ(g.face, regularKind);
}

TEST(Kit, ArabicJoinsAndRightToLeftRunsAreReversed) {
  Loaded k;
  Typesetter& ts = k.ui.typesetter();
  // سلام: its letters joined differ from the same letters drawn apart.
  const std::string salam = "\u0633\u0644\u0627\u0645";
  std::vector<unsigned> joined, apart;
  for (const Glyph& g : ts.shape(salam, regularKind).glyphs) joined.push_back(g.id);
  for (const char* letter : {"\u0645", "\u0627", "\u0644", "\u0633"})  // right to left: the last one leftmost
    apart.push_back(ts.shape(letter, regularKind).glyphs.at(0).id);
  ASSERT_FALSE(joined.empty());
  EXPECT_NE(joined, apart);
  EXPECT_NE(picture(k.ui, salam), picture(k.ui, "\u0633 \u0644 \u0627 \u0645"));
  // Hebrew letters do not join: the visual order is the logical one reversed, and a Latin
  // word around it keeps its place.
  unsigned alef = ts.shape("\u05d0", regularKind).glyphs.at(0).id, bet = ts.shape("\u05d1", regularKind).glyphs.at(0).id;
  const Shaped& mixed = ts.shape("ab \u05d0\u05d1 cd", regularKind);
  std::vector<unsigned> ids;
  for (const Glyph& g : mixed.glyphs) ids.push_back(g.id);
  auto at = std::find(ids.begin(), ids.end(), bet);
  ASSERT_NE(at, ids.end());
  ASSERT_NE(at + 1, ids.end());
  EXPECT_EQ(*(at + 1), alef);
  EXPECT_EQ(mixed.glyphs.front().id, ts.shape("a", regularKind).glyphs.at(0).id);
  EXPECT_EQ(mixed.glyphs.back().id, ts.shape("d", regularKind).glyphs.at(0).id);
  for (size_t i = 1; i < mixed.glyphs.size(); i++) EXPECT_GE(mixed.glyphs[i].x, mixed.glyphs[i - 1].x);
}

// Lines wrap between ideographs, never before closing punctuation; the middle ellipsis
// never separates a letter from its marks or a conjunct's parts.
TEST(Kit, WrapAndFitKeepLettersWhole) {
  Loaded k;
  Kit& a = k.ui;
  std::string ja;
  for (int i = 0; i < 6; i++) ja += "\u3053\u306e\u6587\u7ae0\u306f\u7d9a\u304d\u307e\u3059\u3002";
  auto lines = a.wrap(ja, 15, regularKind, 120);
  ASSERT_GT(lines.size(), 3u);
  std::string back;
  for (auto& l : lines) {
    EXPECT_LE(a.width(l, 15, regularKind), 120.01) << l;
    EXPECT_FALSE(l.starts_with("\u3002")) << "a line starts with a full stop";
    back += l;
  }
  EXPECT_EQ(back, ja);
  // Latin words still wrap at blanks only, also next to ideographs.
  EXPECT_EQ(a.wrap("word \u5c71\u7530 word", 15, regularKind, 500), std::vector<std::string>{"word \u5c71\u7530 word"});

  const std::string accented = "e\u0301", conjunct = "\u0915\u094d\u0937";  // é from two characters; क्ष
  for (const std::string& unit : {accented, conjunct}) {
    std::string s;
    for (int i = 0; i < 40; i++) s += unit;
    std::string r = a.fit(s, 16, regularKind, 120);
    size_t cut = r.find(" \u2026 ");
    ASSERT_NE(cut, std::string::npos) << r;
    std::string head = r.substr(0, cut), tail = r.substr(cut + 5);
    EXPECT_EQ(head.size() % unit.size(), 0u) << head;
    EXPECT_EQ(tail.size() % unit.size(), 0u) << tail;
    EXPECT_TRUE(tail.starts_with(unit) && head.ends_with(unit)) << r;
  }
}
