// How the system asks to draw: the XSETTINGS reading of GNOME's animations, the
// overrides, the still bar of reduced motion and the high-contrast palette on a screen.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/app.h"
#include "engine/canvas.h"
#include "platform/look.h"
#include "platform/platform.h"
#include "util.h"

using namespace vessora;

namespace {

// An XSETTINGS property: a byte order, pads, a serial, the count, then the settings.
struct Settings {
  bool big = false;
  std::string body;
  int count = 0;
  void u16(uint32_t v) {
    if (big) body += static_cast<char>(v >> 8), body += static_cast<char>(v);
    else body += static_cast<char>(v), body += static_cast<char>(v >> 8);
  }
  void u32(uint32_t v) { big ? (u16(v >> 16), u16(v & 0xFFFF)) : (u16(v & 0xFFFF), u16(v >> 16)); }
  void head(int type, const std::string& name) {
    body += static_cast<char>(type);
    body += '\0';
    u16(static_cast<uint32_t>(name.size()));
    body += name;
    while (body.size() % 4) body += '\0';
    u32(7);  // the setting's serial
    count++;
  }
  Settings& integer(const std::string& name, int v) {
    head(0, name);
    u32(static_cast<uint32_t>(v));
    return *this;
  }
  Settings& text(const std::string& name, const std::string& v) {
    head(1, name);
    u32(static_cast<uint32_t>(v.size()));
    body += v;
    while (body.size() % 4) body += '\0';
    return *this;
  }
  Settings& color(const std::string& name) {
    head(2, name);
    for (int i = 0; i < 4; i++) u16(0xFFFF);
    return *this;
  }
  std::string bytes() const {
    Settings h{big};
    h.body += static_cast<char>(big ? 1 : 0);
    h.body += std::string(3, '\0');
    h.u32(42);
    h.u32(static_cast<uint32_t>(count));
    return h.body + body;
  }
};

struct Env {
  std::string name;
  explicit Env(std::string n, const std::string& v) : name(std::move(n)) { plat::setEnv(name, v); }
  ~Env() { plat::setEnv(name, ""); }
};

const char* kManifest = R"({"title":"Corvane Uprising","repo":"o/corvane","accent":"#3366cc",
  "game":{"name":"Corvane","files":["cv.exe"]},"play":"Corvane*"})";

// Every colour of the picture.
std::set<uint32_t> colours(Canvas& c) {
  std::set<uint32_t> r;
  for (int y = 0; y < c.height(); y += 1)
    for (int x = 0; x < c.width(); x += 1) {
      Color p = c.at(x, y);
      r.insert(static_cast<uint32_t>(p.r) << 16 | static_cast<uint32_t>(p.g) << 8 | p.b);
    }
  return r;
}

}  // namespace

TEST(Look, XsettingsAnimations) {
  struct Case {
    const char* what;
    Settings s;
    int want;
  } cases[] = {
      {"off, after a text and a colour", Settings{}.text("Net/ThemeName", "Adwaita").color("Gtk/Colour").integer("Net/EnableAnimations", 0), 0},
      {"on", Settings{}.integer("Net/EnableAnimations", 1), 1},
      {"off, most significant byte first", Settings{true}.text("Gtk/FontName", "Cantarell 11").integer("Net/EnableAnimations", 0), 0},
      {"a value other than 0 is on", Settings{true}.integer("Net/EnableAnimations", 5), 1},
      {"not published", Settings{}.integer("Net/DoubleClickTime", 400).text("Net/IconThemeName", "gnome"), -1},
      {"a text of that name is not the setting", Settings{}.text("Net/EnableAnimations", "0"), -1},
  };
  for (auto& c : cases) EXPECT_EQ(plat::xsettingsAnimations(c.s.bytes()), c.want) << c.what;
  // Cut anywhere, the property is read no further than it goes.
  std::string whole = Settings{}.text("Net/ThemeName", "Adwaita").integer("Net/EnableAnimations", 0).bytes();
  for (size_t n = 0; n < whole.size(); n++) EXPECT_EQ(plat::xsettingsAnimations(whole.substr(0, n)), -1) << n << " bytes";
}

TEST(Look, Overrides) {
  {
    Env e("VESSORA_REDUCED_MOTION", "1");
    EXPECT_TRUE(plat::reducedMotion());
  }
  {
    Env e("VESSORA_REDUCED_MOTION", "0");
    EXPECT_FALSE(plat::reducedMotion());
  }
  {
    Env e("VESSORA_HIGH_CONTRAST", "1");
    auto c = plat::highContrast();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, plat::blackScheme()) << "this system has no colours of its own for it";
  }
  Env e("VESSORA_HIGH_CONTRAST", "0");
  EXPECT_FALSE(plat::highContrast().has_value());
}

// Reduced motion: the work screen's bar is still, no sweep is drawn over it and the window
// is asked for no ticks and no deadline for it.
TEST(Look, StillBar) {
  vt::FakeHome h;
  auto a = vt::makeApp(kManifest);
  vt::FakeInput in;
  a->attach(&in);
  a->s.scr = workScreen;
  a->s.run.sampleStart(Clock::now(), a->s.now() - std::chrono::milliseconds(1500));  // the sweep halfway along
  a->s.run.sample().step = 9;
  a->s.run.sample().steps = 11;
  Canvas c{900, 580};
  Color sweep = lighten({51, 102, 204, 255}, 50);
  auto sweepDrawn = [&] {
    a->Draw(c);
    for (int x = 36; x < 864; x++)
      if (c.at(x, 209) == sweep) return true;
    return false;
  };
  ASSERT_TRUE(a->moving());
  ASSERT_TRUE(sweepDrawn()) << "the moving bar's sweep, for the still one to be told apart";
  a->still = true;
  EXPECT_FALSE(a->moving());
  EXPECT_EQ(a->due(), Steady::time_point::max());
  EXPECT_FALSE(sweepDrawn());
  EXPECT_EQ(c.at(36 + 500, 209), (Color{51, 102, 204, 255})) << "the fill stands at 8 of 11";
  // Time alone changes nothing of a still bar.
  auto d = a->digest();
  a->s.run.sampleStart(Clock::now(), a->s.run.startedSteady() - std::chrono::milliseconds(700));
  EXPECT_EQ(a->digest().parts[1], d.parts[1]);
}

// High contrast: the screen in the system's colours and no other, the focus ring in its
// highlight, the buttons outlined in the button text colour.
TEST(Look, HighContrastPalette) {
  vt::FakeHome h;
  auto a = vt::makeApp(kManifest);
  vt::FakeInput in;
  a->attach(&in);
  in.x = in.y = -100;
  vt::writeFile(h.home() + "/g/cv.exe", "");
  a->s.st.game = h.home() + "/g";
  a->s.found = "Chosen by you";
  // Colours of a system's own scheme, not the tour's, so that nothing is taken from elsewhere.
  plat::Contrast sys{.window = 0x101010, .text = 0xF0F0F0, .face = 0x202020, .faceText = 0xE0E0E0, .highlight = 0x00C0FF,
                     .highlightText = 0x000000, .gray = 0x40E040};
  a->contrast(sys);
  Canvas c{900, 580};
  a->s.watch();
  a->Draw(c);
  a->ui.focus = 0;
  a->ui.begin();
  a->Draw(c);
  ASSERT_FALSE(a->ui.nextHits.empty());
  EXPECT_EQ(c.at(5, 5), (Color{0x10, 0x10, 0x10, 255})) << "the header is the window's colour";
  EXPECT_EQ(c.at(450, 300), (Color{0x10, 0x10, 0x10, 255}));
  // Every pixel is one of the scheme's colours or a blend of two of them (anti-aliased edges
  // and text): never the installer's own background, panel or accent.
  auto all = colours(c);
  for (uint32_t own : {0x10131Au, 0x1A1F2Bu, 0x3366CCu, 0x0B0E14u}) EXPECT_FALSE(all.count(own)) << std::hex << own;
  for (uint32_t want : {0x101010u, 0xF0F0F0u, 0xE0E0E0u, 0x00C0FFu}) EXPECT_TRUE(all.count(want)) << std::hex << want;
  // The ring around the focused region, three pixels out.
  const Rect& r = a->ui.nextHits[0].r;
  EXPECT_EQ(c.at((r.minX + r.maxX) / 2, r.minY - 3), (Color{0x00, 0xC0, 0xFF, 255}));
  EXPECT_EQ(c.at(r.minX, (r.minY + r.maxY) / 2), (Color{0xE0, 0xE0, 0xE0, 255})) << "the button's outline";
  EXPECT_EQ(c.at(r.minX + 6, r.minY + 6), (Color{0x20, 0x20, 0x20, 255})) << "the button's face";
}
