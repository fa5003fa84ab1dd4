// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.h"
#include "core/buildinfo.h"
#include "engine/canvas.h"
#include "text/i18n.h"
#include "text/language.h"
#include "util.h"

#include <nlohmann/json.hpp>

using namespace vessora;

namespace {

const char* kManifest = R"({"title":"Corvane Uprising","repo":"o/corvane","accent":"#3366cc",
  "note":{"linux":"A note for this system.","windows":"Not this one."},
  "game":{"name":"Corvane","files":["cv.exe"]},"play":"Corvane*"})";
const char* kChoices = R"({"title":"T","repo":"o/c","game":{"name":"C","files":["cv.exe"]},
  "choices":[{"id":"a","label":"Alpha","note":"first"},{"id":"b","label":"Beta"},{"id":"c","label":"Gamma"}]})";

struct Screen1 {
  vt::FakeHome h;
  std::unique_ptr<App> a;
  vt::FakeInput in;
  Canvas c{900, 580};
  explicit Screen1(const char* manifest) : a(vt::makeApp(manifest)) {
    a->attach(&in);
    in.x = in.y = -100;
  }
  std::vector<Rect> draw() {
    a->s.watch();  // as the window's step does before each picture
    a->Draw(c);
    std::vector<Rect> r;
    for (auto& hit : a->ui.nextHits) r.push_back(hit.r);
    return r;
  }
  // Clicks the centre of the last frame's region of that name.
  void click(const std::string& name) {
    a->Update();
    auto h = std::find_if(a->ui.hits.begin(), a->ui.hits.end(), [&](const Hit& x) { return x.name == name; });
    ASSERT_NE(h, a->ui.hits.end()) << "no region " << name;
    Rect r = h->r;
    in.x = static_cast<int>((r.minX + r.maxX) / 2 * a->ui.k);
    in.y = static_cast<int>((r.minY + r.maxY) / 2 * a->ui.k);
    in.held = 1;
    a->ui.hits.clear();
    a->Update();
    in.held = 0;
  }
  void game() {
    vt::writeFile(h.home() + "/g/cv.exe", "");
    a->s.st.game = h.home() + "/g";
    a->s.found = "Chosen by you";
  }
};

bool operator==(const Rect& x, const Rect& y) {
  return x.minX == y.minX && x.minY == y.minY && x.maxX == y.maxX && x.maxY == y.maxY;
}

}  // namespace

TEST(Screens, StartRegionsAndProbes) {
  Screen1 s(kManifest);
  auto r = s.draw();
  // not found: the main button is disabled and registers nothing; "Where did it look?"
  // follows the folder button
  ASSERT_EQ(r.size(), 3u);
  EXPECT_TRUE(r[0] == (Rect{674, 162, 844, 202}));
  EXPECT_TRUE(r[1] == (Rect{674, 208, 844, 234}));
  EXPECT_TRUE(r[2] == (Rect{674, 288, 844, 328}));
  EXPECT_EQ(s.c.at(5, 5), theme::header);
  EXPECT_EQ(s.c.at(450, 50), theme::header);
  EXPECT_EQ(s.c.at(450, 94), (Color{51, 102, 204, 255}));  // accent rule
  EXPECT_EQ(s.c.at(450, 110), theme::bg);
  EXPECT_EQ(s.c.at(62, 167), theme::warn);  // the status dot
  EXPECT_EQ(s.c.at(640, 484), theme::panel);  // disabled main button

  s.game();
  s.a->s.updates.found("v9.9", "");
  r = s.draw();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_TRUE(r[0] == (Rect{674, 162, 844, 202}));  // the screen's own buttons first
  EXPECT_TRUE(r[2] == (Rect{634, 478, 864, 532}));
  EXPECT_EQ(r[3].maxX, 864);  // then the release button, which ends at 864
  EXPECT_EQ(r[3].minY, 50);
  EXPECT_EQ(s.c.at(62, 167), theme::good);
  EXPECT_EQ(s.c.at(640, 484), (Color{51, 102, 204, 255}));  // primary fill
  // the note for this system is drawn, in the dim colour
  bool dimText = false;
  for (int x = 36; x < 300 && !dimText; x++)
    for (int y = 378; y < 395; y++)
      if (s.c.at(x, y).r > 120) dimText = true;
  EXPECT_TRUE(dimText);
}

TEST(Screens, ChooseTicksSelectAndCount) {
  Screen1 s(kChoices);
  s.game();
  auto r = s.draw();
  // the main button leads to the choose screen
  s.click("choose-what");
  EXPECT_EQ(s.a->s.scr, chooseScreen);
  r = s.draw();
  ASSERT_EQ(r.size(), 5u);  // three cards, back, select; build disabled
  EXPECT_TRUE(r[0] == (Rect{36, 180, 302, 236}));
  EXPECT_TRUE(r[1] == (Rect{313, 180, 579, 236}));
  EXPECT_TRUE(r[2] == (Rect{590, 180, 856, 236}));
  s.click("toggle:b");
  EXPECT_EQ(s.a->s.st.pickedList(), std::vector<std::string>{"b"});
  r = s.draw();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_TRUE(r[5] == (Rect{664, 510, 864, 564}));
  EXPECT_EQ(s.c.at(313 + 14 + 2, 180 + 17 + 20), s.a->ui.accent);  // ticked box in accent
  s.click("select:all");
  EXPECT_EQ(s.a->s.st.pickedList(), (std::vector<std::string>{"a", "b", "c"}));
  s.draw();
  s.click("select:none");
  EXPECT_FALSE(s.a->s.st.picked.has_value());
  s.draw();
  s.click("toggle:a");
  s.draw();
  s.click("toggle:a");
  ASSERT_TRUE(s.a->s.st.picked.has_value());
  EXPECT_TRUE(s.a->s.st.picked->empty());
  s.draw();
  s.click("back");
  EXPECT_EQ(s.a->s.scr, startScreen);
}

TEST(Screens, WorkDoneFail) {
  Screen1 s(kManifest);
  s.a->s.scr = workScreen;
  // The sweep starts at the bar's left end now, clear of the pixels read below (from the
  // clock's epoch it could stand anywhere, its rounded edge on them).
  s.a->s.run.sampleStart(Clock::now(), s.a->s.now());
  s.a->s.run.sample().step = 4;
  s.a->s.run.sample().steps = 11;
  auto r = s.draw();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0] == (Rect{36, 518, 196, 558}));
  EXPECT_TRUE(r[1] == (Rect{704, 518, 864, 558}));
  // the fill reaches 3/11 of the track, not further (the sweep, lighter, runs over the fill)
  Color fill = s.c.at(36 + 200, 209);
  EXPECT_TRUE(fill == (Color{51, 102, 204, 255}) || fill == lighten({51, 102, 204, 255}, 50));
  EXPECT_EQ(s.c.at(36 + 400, 209), theme::panel);  // past the fill and the sweep that may run 60 beyond it
  s.click("details");
  EXPECT_TRUE(s.a->s.details);
  s.draw();
  EXPECT_EQ(s.c.at(450, 400), theme::outPanel);

  s.a->s.scr = doneScreen;
  s.a->s.launchers = {"/b/Corvane Uprising (vessora).sh", "/b/Corvane 2 (vessora).sh"};
  r = s.draw();
  ASSERT_EQ(r.size(), 6u);
  EXPECT_TRUE(r[0] == (Rect{36, 196, 456, 254}));
  EXPECT_TRUE(r[1] == (Rect{36, 268, 456, 326}));
  EXPECT_TRUE(r[4] == (Rect{614, 304, 864, 346}));
  EXPECT_TRUE(r[5] == (Rect{614, 358, 864, 400}));  // "Your saves…", last in the column
  // The rebuild button's label: short "Rebuild" leaves the button's left part plain;
  // "Update to this version" reaches into it.
  auto labelReachesLeft = [&] {
    for (int x = 622; x < 690; x++)
      for (int y = 312; y < 338; y++)
        if (s.c.at(x, y) != theme::edge) return true;
    return false;
  };
  struct {
    std::string built;
    bool update;
  } labels[] = {{"", false}, {"0123abc", true}};  // the tests' commit is empty, so "" is this revision
  for (auto& l : labels) {
    s.a->s.st.built = l.built;
    s.draw();
    EXPECT_EQ(labelReachesLeft(), l.update) << "built=" << l.built;
  }
  s.click("rebuild");
  EXPECT_EQ(s.a->s.scr, startScreen);

  s.a->s.scr = failScreen;
  s.a->s.run.sample().logPath = "";
  s.a->s.run.sample().reason = "Short.";
  r = s.draw();
  ASSERT_EQ(r.size(), 5u);  // "Open the log" disabled
  EXPECT_TRUE(r[3] == (Rect{664, 114, 864, 146}));  // "Save a support file", after the bottom row
  EXPECT_TRUE(r[4].maxX == 652 && r[4].minY == 114 && r[4].maxY == 146);  // "Your saves…" beside it
  EXPECT_EQ(s.c.at(450, 300), theme::outPanel);
  // the heading is drawn in the bad colour somewhere on its line
  bool red = false;
  for (int x = 36; x < 250 && !red; x++)
    for (int y = 122; y < 150; y++)
      if (s.c.at(x, y) == theme::bad) red = true;
  EXPECT_TRUE(red);
  s.a->s.run.sample().logPath = "/x.log";
  std::string longReason;
  for (int i = 0; i < 40; i++) longReason += "A long reason that wraps many times over. ";
  s.a->s.run.sample().reason = longReason;
  r = s.draw();  // a reason taller than the panel: no panel, no crash
  EXPECT_EQ(r.size(), 6u);
  EXPECT_NE(s.c.at(450, 300), theme::outPanel);
}

TEST(Screens, TourWritesEveryScreen) {
  for (std::string scale : {"1", "1.5"}) {
    vt::FakeHome h;
    std::string out = h.dir / "shots";
    pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
      ::setenv("VESSORA_SCALE", scale.c_str(), 1);
      ::execl(VESSORA_BINARY, VESSORA_BINARY, "-shots", out.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    std::vector<std::string> want;
    for (int i = 0; i < 14; i++)
      for (const char* ext : {".png", ".json"}) want.push_back("screen-" + std::to_string(i) + ext);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(vt::listDir(out), want);
    std::string png = vt::readFile(out + "/screen-2.png");
    ASSERT_GT(png.size(), 24u);
    auto be32 = [&](size_t o) {
      return (static_cast<unsigned char>(png[o]) << 24) | (static_cast<unsigned char>(png[o + 1]) << 16) |
             (static_cast<unsigned char>(png[o + 2]) << 8) | static_cast<unsigned char>(png[o + 3]);
    };
    EXPECT_EQ(be32(16), scale == "1" ? 900u : 1350u);
    EXPECT_EQ(be32(20), scale == "1" ? 580u : 870u);
    // Beside each picture its regions, in design units whatever the scale.
    auto regions = nlohmann::json::parse(vt::readFile(out + "/screen-4.json"));
    ASSERT_TRUE(regions.is_array());
    ASSERT_GE(regions.size(), 2u);
    EXPECT_EQ(regions[0]["name"], "play:0");
    EXPECT_EQ(regions[0]["label"], "Play Corvane Uprising");
    EXPECT_EQ(regions[0]["x"], 36);
    EXPECT_EQ(regions[0]["y"], 196);
    EXPECT_EQ(regions[0]["w"], 420);
    EXPECT_EQ(regions[0]["h"], 58);
    // The last scene: the start screen of scene 0 again, the same regions in other colours.
    EXPECT_EQ(vt::readFile(out + "/screen-13.json"), vt::readFile(out + "/screen-0.json"));
    EXPECT_NE(vt::readFile(out + "/screen-13.png"), vt::readFile(out + "/screen-0.png"));
  }
}

namespace {

// No text of a picture meets another or a button, everything stays in the window, and no
// button of the installer's own shows its label shortened (labels that quote the manifest
// or a path, in `fitted`, may be).
void expectLaidOut(const std::vector<Box>& boxes, const std::string& name, const std::vector<std::string>& fitted = {}) {
  ASSERT_FALSE(boxes.empty()) << name;
  for (size_t i = 0; i < boxes.size(); i++) {
    const Box& b = boxes[i];
    EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= 900.5 && b.y + b.h <= 580.5)
        << name << ": \"" << b.what.substr(0, 40) << "\" leaves the window";
    bool quotes = std::any_of(fitted.begin(), fitted.end(), [&](const std::string& f) { return b.what.find(f) != std::string::npos; });
    EXPECT_FALSE(b.cut && !quotes) << name << ": the button \"" << b.what << "\" is too narrow for its label";
    for (size_t j = i + 1; j < boxes.size(); j++)
      EXPECT_FALSE(b.overlaps(boxes[j])) << name << ": \"" << b.what.substr(0, 40) << "\" meets \""
                                         << boxes[j].what.substr(0, 40) << "\"";
  }
}

// Every language the installer speaks: English and each embedded catalog.
std::vector<std::string> allLanguages() {
  std::vector<std::string> r{"en"};
  for (auto& l : embeddedLanguages()) r.push_back(l);
  return r;
}

struct BackToEnglish {
  ~BackToEnglish() { (void)useLanguage("en"); }
};

}  // namespace

// Every screen, with texts far longer than any real manifest's, at both scales: in every
// language, and in scripts that wrap and run differently (German compounds, Japanese
// without blanks, Arabic from right to left): no text runs into a button or another
// text, and everything stays in the window.
TEST(Screens, NothingOverlapsWithLongTexts) {
  BackToEnglish en;
  struct Case {
    std::string lang;
    const char* word;
    const char* sentence;
  };
  const char* latin = "Averyveryverylongwordwithoutanybreak";
  std::vector<Case> cases = {
      {"de", "Donaudampfschifffahrtsgesellschaftskapit\u00e4nsm\u00fctze", "ein Satz, der immer weiter und weiter geht "},
      {"ja", "\u5c71\u7530\u592a\u90ce\u306e\u3068\u3066\u3082\u9577\u3044\u30d5\u30a9\u30eb\u30c0\u30fc",
       "\u3053\u306e\u6587\u7ae0\u306f\u305a\u3063\u3068\u7d9a\u3044\u3066\u3044\u304d\u307e\u3059\u3002"},
      {"en", "\u0639\u0631\u0628\u064a\u0639\u0631\u0628\u064a\u0639\u0631\u0628\u064a",
       "\u0647\u0630\u0647 \u062c\u0645\u0644\u0629 \u0637\u0648\u064a\u0644\u0629 \u062a\u0633\u062a\u0645\u0631 "},
  };
  for (auto& lang : allLanguages()) cases.push_back({lang, latin, "a sentence that goes on and on "});
  for (const Case& c : cases) {
    std::string word = c.word, lang = c.lang;
    std::string longText;
    for (int i = 0; i < 30; i++) longText += c.sentence;
    SCOPED_TRACE(lang + " " + word);
    std::string manifest = R"({"title":")" + longText + R"(","repo":"o/)" + latin + R"(","accent":"#3366cc",
      "note":{"default":")" + longText + longText + R"("},
      "game":{"name":")" + longText + R"(","files":[")" + word + ".exe|" + word + "/" + word + R"(.exe","data/)" + word +
                           R"(.pak"],"steam":"S"},
      "choices":[{"id":"a","label":")" + longText + R"(","note":")" + longText + R"("},{"id":"b","label":"B"}],
      "play":"x*"})";
    for (double k : {1.0, 1.5}) {
      ASSERT_FALSE(useLanguage(lang)) << lang;
      Screen1 s(manifest.c_str());
      s.a->ui.k = k;
      std::vector<Box> boxes;
      s.a->ui.boxes = &boxes;
      s.a->s.msg = longText;
      s.a->s.updates.found("v" + word, "");
      s.a->s.run.sample().stepText = longText;
      s.a->s.run.sample().step = 3;
      s.a->s.run.sample().steps = 11;
      s.a->s.run.sample().transfer = downloadLine(longText, 1, 2, 3);
      s.a->s.run.sample().reason = longText;
      s.a->s.run.sample().lines = {longText, longText};
      s.a->s.run.sample().logPath = "/l.log";
      s.a->s.places = std::vector<Place>(12, Place{longText, longText, longText});
      s.a->s.launchers = {"/b/" + longText + ".sh", "/b/" + word + ".sh"};
      auto check = [&](const std::string& name) {
        boxes.clear();
        s.a->ui.begin();
        s.a->Draw(s.c);
        expectLaidOut(boxes, lang + " " + name + " k=" + std::to_string(k), {longText.substr(0, 20), word});
      };
      s.a->s.scr = startScreen;
      check("start, not found");
      s.game();
      check("start, found");
      s.a->s.scr = workScreen;
      s.a->s.details = true;
      check("work");
      s.a->s.scr = doneScreen;
      check("done");
      s.a->s.scr = failScreen;
      check("fail");
      s.a->s.scr = chooseScreen;
      check("choose");
      s.a->s.scr = placesScreen;
      check("look");
    }
  }
}

// The port this installer embeds, in every state a screen has, in every language at both
// scales: each label fits its button whole, and nothing meets.
TEST(Screens, EveryLanguageFitsItsButtons) {
  BackToEnglish en;
  std::string_view manifest;
  ASSERT_TRUE(embedded("game/launcher.json", manifest));
  std::string json(manifest);
  for (auto& lang : allLanguages())
    for (double k : {1.0, 1.5}) {
      ASSERT_FALSE(useLanguage(lang)) << lang;
      Screen1 s(json.c_str());
      Session& ss = s.a->s;
      s.a->ui.k = k;
      std::vector<Box> boxes;
      s.a->ui.boxes = &boxes;
      ss.updates.found("v2.3.0", "");
      ss.run.sample().stepText = "Corvane Uprising: finding every function (about 15 minutes, once)";
      ss.run.sample().step = 4;
      ss.run.sample().steps = 11;
      ss.run.sample().reason = trf("The setup ended with exit code {}.", 3);
      ss.run.sample().hint = tr("The drive of the build folder is full: free some space on it (or choose a folder on another drive) and try again.");
      ss.run.sample().lines = {"[4/11] Corvane Uprising: finding every function", "  Disassembling..."};
      ss.run.sample().logPath = "/l.log";
      ss.places = {{tr("The folder chosen before"), "", tr("none was remembered")}};
      ss.launchers = {"/b/Corvane Uprising (vessora).sh", "/b/Corvane 2 (vessora).sh"};
      auto check = [&](const std::string& name) {
        boxes.clear();
        s.a->ui.begin();
        s.a->Draw(s.c);
        expectLaidOut(boxes, lang + " " + name + " k=" + std::to_string(k), {"Corvane"});
      };
      ss.scr = startScreen;
      ss.msg = tr("Stopped. Build again to carry on: finished steps are kept.");
      check("start, not found");
      ss.msg.clear();
      s.game();
      check("start, found");
      for (bool details : {false, true}) {
        ss.scr = workScreen;
        ss.details = details;
        ss.run.sample().transfer = details ? downloadLine("o/corvane", 12400000, 48000000, 5100000) : "";
        check(details ? "work, details" : "work");
      }
      ss.scr = doneScreen;
      ss.steamReady = true;
      ss.st.built = "0000000000000000000000000000000000000000";
      check("done, update");
      ss.steamReady = false;
      ss.st.built.clear();
      check("done");
      ss.scr = failScreen;
      check("fail");
      for (bool ok : {true, false}) {
        ss.aftercare.sampleCopied(ok, ss.now());
        check(ok ? "fail, copied" : "fail, not copied");
      }
      ss.scr = chooseScreen;
      for (bool all : {false, true}) {
        ss.st.picked.emplace();
        for (size_t i = 0; i < ss.m->choices.size(); i += all ? 1 : 4) ss.st.picked->push_back(ss.m->choices[i].id);
        check(all ? "choose, all" : "choose");
      }
      ss.scr = placesScreen;
      check("look");
      ss.scr = folderScreen;
      ss.picking.sample() = FolderModel{};
      ss.picking.sample().title = trf("The folder {} is installed in", ss.m->game.name);
      check("folders, places");
      ss.picking.sample().place = "/g";
      ss.picking.sample().listing.path = "/g";
      ss.picking.sample().listing.items = std::vector<FolderItem>(30, FolderItem{"Corvane", "/g/Corvane", true});
      ss.picking.sample().listing.game = true;
      ss.picking.sample().listed = true;
      ss.picking.sample().first = 8;
      check("folders, a page");
    }
}

TEST(Screens, ReleaseButtonLabelAtFifteenWithSixteenEitherSide) {
  Screen1 s(kManifest);
  s.game();
  s.a->s.updates.found("v2.0.0", "");
  s.draw();
  const Rect& r = s.a->ui.nextHits.back().r;  // the header's button comes last
  std::string label = "v2.0.0 is out: download";
  double want = s.a->ui.width(label, 15, regularKind);
  EXPECT_NEAR(r.maxX - r.minX, want + 32, 1);
  // The label's ink, found by its pixels: from 16 units after the left end to 16 before
  // the right (a glyph's ink may stand a pixel or two inside its advance).
  int first = -1, last = -1;
  for (int x = r.minX + 4; x < r.maxX - 4; x++)
    for (int y = r.minY + 3; y < r.maxY - 3; y++)
      if (s.c.at(x, y) != theme::edge) {
        if (first < 0) first = x;
        last = x;
        break;
      }
  ASSERT_GE(first, 0);
  EXPECT_NEAR(first - r.minX, 16, 2);
  EXPECT_NEAR(r.maxX - 1 - last, 16, 2);
}

TEST(Screens, OutputRowsSixteenAndAHalfApart) {
  Screen1 s(kManifest);
  s.a->s.scr = workScreen;
  s.a->s.details = true;
  s.a->s.run.sample().lines.clear();
  for (int i = 0; i < 20; i++) s.a->s.run.sample().lines.push_back("line " + std::to_string(i));
  std::vector<Box> boxes;
  s.a->ui.boxes = &boxes;
  s.draw();
  s.a->ui.boxes = nullptr;
  std::vector<double> ys;
  for (auto& b : boxes)
    if (b.what.starts_with("line ")) ys.push_back(b.y);
  ASSERT_EQ(ys.size(), 14u);  // the newest 14
  for (size_t i = 0; i < ys.size(); i++) EXPECT_DOUBLE_EQ(ys[i], 273 + 16.5 * static_cast<double>(i));
  EXPECT_LE(ys.back() + 15, 262 + 244);  // the last row inside the panel
}

TEST(Screens, ARefusedBuildSaysWhy) {
  // From the fail screen's "Try again" and the choose screen's "Build" as well as the
  // start screen: a click that starts nothing says why at the bottom of the window.
  for (Screen from : {failScreen, chooseScreen}) {
    SCOPED_TRACE(from);
    Screen1 s(kChoices);
    vt::writeFile(s.h.home() + "/g/cv.exe", "");
    s.a->s.st.game = s.h.home() + "/g";
    s.a->s.st.picked = std::vector<std::string>{"a"};
    vt::writeFile(s.h.home() + "/blocked", "a file where the build root would be");
    s.a->s.st.root = s.h.home() + "/blocked";
    s.a->s.scr = from;
    std::vector<Box> boxes;
    s.a->ui.boxes = &boxes;
    s.draw();
    s.a->ui.boxes = nullptr;
    auto b = std::find_if(boxes.begin(), boxes.end(), [](const Box& x) { return x.button && (x.what == "Try again" || x.what == "Build 1"); });
    ASSERT_NE(b, boxes.end());
    s.a->Update();
    s.in.x = static_cast<int>(b->x + b->w / 2);
    s.in.y = static_cast<int>(b->y + b->h / 2);
    s.in.held = 1;
    s.a->Update();
    s.in.held = 0;
    // The folder's probe runs off the window's thread; its answer may come in this tick.
    for (int i = 0; i < 5000 && s.a->s.buildPending(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      s.a->Update();
    }
    EXPECT_EQ(s.a->s.scr, from);
    EXPECT_EQ(s.a->s.msg, "The build folder cannot be made: " + s.h.home() + "/blocked is a file.");
    EXPECT_EQ(s.a->s.run.job(), nullptr);
  }
}

// The redraw digest is the models' hash: every change that shows changes it, and the
// work screen's moving parts change only their own parts.
TEST(Screens, TheDigestSeesWhatIsDrawn) {
  Screen1 s(kManifest);
  auto d0 = s.a->digest();
  EXPECT_EQ(s.a->digest(), d0);  // nothing changed: nothing to draw
  // The game folder appears on the disk: seen within a second, with no click.
  vt::writeFile(s.h.home() + "/g/cv.exe", "");
  s.a->s.st.game = s.h.home() + "/g";
  EXPECT_NE(s.a->digest(), d0);
  // Same number of places, another folder in one of them.
  s.a->s.scr = placesScreen;
  s.a->s.places = {Place{"Steam library", "/a", "absent"}};
  auto d1 = s.a->digest();
  s.a->s.places = {Place{"Steam library", "/b", "absent"}};
  EXPECT_NE(s.a->digest(), d1);
  // The work screen: a new output line changes only the output part, and only while it
  // is shown; the step changes the whole.
  s.a->s.scr = workScreen;
  s.a->s.run.sample().transfer = "Downloading o/x: 1 MB";
  s.a->s.run.sample().transferFrac = 0.5;  // a known share: no sweep moves the bar
  s.a->s.run.sampleStart(Clock::now(), s.a->s.run.startedSteady());
  auto w0 = s.a->digest();
  s.a->s.run.sample().lines.push_back("new line");
  EXPECT_EQ(s.a->digest(), w0);
  s.a->s.details = true;
  auto w1 = s.a->digest();
  s.a->s.run.sample().lines.push_back("another");
  auto w2 = s.a->digest();
  EXPECT_EQ(w2.parts[0], w1.parts[0]);
  EXPECT_EQ(w2.parts[1], w1.parts[1]);
  EXPECT_NE(w2.parts[2], w1.parts[2]);
  s.a->s.run.sample().transferFrac = 0.6;
  auto w3 = s.a->digest();
  EXPECT_EQ(w3.parts[0], w2.parts[0]);
  EXPECT_NE(w3.parts[1], w2.parts[1]);
  s.a->s.run.sample().step = 5;
  s.a->s.run.sample().steps = 11;
  EXPECT_NE(s.a->digest().parts[0], w3.parts[0]);
}
