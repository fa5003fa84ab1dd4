/*
 * Checks the manifest from its JSON text to the answers the installer takes from it.
 * parseManifest() either yields a Manifest or an error that starts with the file's name; later
 * tests also fill a Manifest by hand to try one method alone. The methods then decide whether a
 * folder holds the game, which command fits the system, which choices are picked and what
 * sentences are shown. The folder tests work on real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "data/manifest.h"
#include "util.h"

using namespace vessora;

TEST(Manifest, ParseErrorsAndUnknownKeys) {
  // An unknown key and a null are both accepted: `extra` is ignored, and the null `note` counts as
  // left out.
  auto ok = parseManifest(R"({"title":"T","repo":"o/p","extra":{"x":1},"note":null,"choices":[{"id":"a","label":"A"}]})");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->title, "T");
  ASSERT_EQ(ok->choices.size(), 1u);
  EXPECT_EQ(ok->choices[0].note, "");
  // Wrong types at several depths, text after the object, a top level that is no object, and a
  // cut-off file. One bad value refuses the whole manifest; it is not skipped as in the state
  // file.
  for (const char* bad : {R"({"title": 5})", R"({"title":"x"} trailing)", R"({"game":{"files":"a"}})",
                          R"({"setup":{"windows":"cmd"}})", R"([1])", R"({"sources":[{"repo":1}]})", "{"}) {
    auto r = parseManifest(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message().starts_with("launcher.json: ")) << r.error().message();
  }
}

TEST(Manifest, EmbeddedManifestParses) {
  auto m = loadManifest();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->title, "Corvane Uprising");
  EXPECT_EQ(m->name(), "corvane-uprising");
  EXPECT_EQ(parseAccent(m->accent), (Color{0x9b, 0x22, 0x26, 255}));
  EXPECT_EQ(m->game.registry.size(), 2u);
  EXPECT_EQ(m->setup.at("windows").back(), "{game}");
}

TEST(Manifest, Accent) {
  // The digits are read as one hex number and its low 24 bits are the colour. So "#fff" is
  // 0x000fff, giving 0, 15, 255 and not white, and "#12345678" loses its top byte, leaving
  // 0x345678. More than eight digits, or anything but hex digits after one optional "#", gives the
  // default 208, 52, 44.
  struct {
    std::string in;
    Color want;
  } cases[] = {
      {"#3366cc", {51, 102, 204, 255}}, {"3366cc", {51, 102, 204, 255}}, {"", {208, 52, 44, 255}},
      {"#fff", {0, 15, 255, 255}},      {"#abc", {0, 10, 188, 255}},     {"#12345678", {52, 86, 120, 255}},
      {"#xyz", {208, 52, 44, 255}},     {"#123456789", {208, 52, 44, 255}}, {"#", {208, 52, 44, 255}},
      {"0x12", {208, 52, 44, 255}},     {"#-12", {208, 52, 44, 255}},    {"##123", {208, 52, 44, 255}},
  };
  for (auto& c : cases) EXPECT_EQ(parseAccent(c.in), c.want) << c.in;
}

TEST(Manifest, NameAndPerOS) {
  // The name is the last part of `repo`, with a closing slash ignored. Only "/" separates here, so
  // a backslash stays in the name.
  struct {
    std::string repo, name;
  } names[] = {{"owner/port", "port"}, {"owner/port/", "port"}, {"", "."}, {"solo", "solo"}, {"a\\b", "a\\b"}};
  for (auto& c : names) {
    Manifest m;
    m.repo = c.repo;
    EXPECT_EQ(m.name(), c.name) << c.repo;
  }
  using V = std::vector<std::string>;
  std::map<std::string, V> both{{"linux", {"sh", "x"}}, {"default", {"d"}}};
  EXPECT_EQ(perOS(both), (V{"sh", "x"}));
  std::map<std::string, V> def{{"default", {"d"}}, {"windows", {"w"}}};
  EXPECT_EQ(perOS(def), (V{"d"}));
  // A key for this system wins even when its list is empty; "default" only steps in when the key
  // is absent. That lets a manifest say there is nothing to run here. The expected values hold on
  // Linux.
  std::map<std::string, V> emptyWins{{"linux", {}}, {"default", {"d"}}};
  EXPECT_EQ(perOS(emptyWins), V{});
  EXPECT_EQ(perOS(std::map<std::string, std::string>{}), "");
}

TEST(Manifest, GameFolderTest) {
  vt::TempDir d;
  Manifest m;
  // One entry with four alternatives, any of which is enough. "*X*.zip" has to accept
  // Some-X-Copy.ZIP, so case is ignored here although globMatch() itself heeds it. An alternative
  // with a folder is looked up below the tested one, as in nested/sub/x.exe. A folder named x.exe
  // does not count as the file.
  m.game.files = {"x.exe|X.EXE|sub/x.exe|*X*.zip"};
  std::filesystem::create_directories(d / "zipped");
  vt::writeFile(d / "zipped/Some-X-Copy.ZIP", "");
  std::filesystem::create_directories(d / "folderlike/x.exe");
  vt::writeFile(d / "nested/sub/x.exe", "");
  vt::writeFile(d / "plain/x.exe", "");
  std::filesystem::create_directories(d / "empty");
  struct {
    std::string dir;
    bool want;
  } cases[] = {{"zipped", true}, {"folderlike", false}, {"nested", true}, {"plain", true}, {"empty", false}, {"missing", false}};
  for (auto& c : cases) EXPECT_EQ(m.isGame(d / c.dir), c.want) << c.dir;
  EXPECT_FALSE(m.isGame(""));

  Manifest two;
  two.game.files = {"a.exe", "data/*.pak"};
  vt::writeFile(d / "two/a.exe", "");
  EXPECT_FALSE(two.isGame(d / "two"));  // a pattern with a folder matches no plain entry
  // Separate entries must all be found: a.exe is there, but no .pak file until main.PAK is written
  // below.
  two.game.files = {"a.exe", "*.pak"};
  EXPECT_FALSE(two.isGame(d / "two"));
  vt::writeFile(d / "two/main.PAK", "");
  EXPECT_TRUE(two.isGame(d / "two"));

  // The folder now holds a.exe and main.PAK. "[^ab].exe" fails because the set shuts out the a and
  // main.PAK has another ending. A malformed pattern matches nothing, and a "]" right after "[" is
  // not taken as a member of the set, unlike in a shell.
  struct {
    std::string pattern;
    bool want;
  } patterns[] = {{"[ab].exe", true}, {"[^ab].exe", false}, {"[a-c].exe", true}, {"?.exe", true},
                  {"[a.exe", false},  {"a.ex[", false},     {"*.exe", true},     {"[]a].exe", false}};
  for (auto& p : patterns) {
    Manifest pm;
    pm.game.files = {p.pattern};
    EXPECT_EQ(pm.isGame(d / "two"), p.want) << p.pattern;
  }

  // With no files listed there is nothing to look for, so any path passes, even a missing folder.
  // The empty path still fails, as it means no folder was chosen.
  Manifest none;
  EXPECT_TRUE(none.isGame(d / "does-not-exist"));
  EXPECT_FALSE(none.isGame(""));
}

TEST(Manifest, FilesTextAndPicked) {
  Manifest m;
  // Alternatives that differ only in case are named once, so A.EXE is dropped. "or" joins
  // alternatives and "and" joins entries.
  m.game.files = {"a.exe|A.EXE|sub/a.exe", "data.pak"};
  EXPECT_EQ(m.filesText(), "a.exe or sub/a.exe and data.pak");
  m.choices = {{"one", "", ""}, {"two", "", ""}, {"three", "", ""}};
  // The result follows the manifest's order, not the caller's; unknown ids and repeats fall away.
  EXPECT_EQ(m.picked({"three", "nope", "one", "three"}), (std::vector<std::string>{"one", "three"}));
  EXPECT_TRUE(m.picked({}).empty());
}

// The pictures are copied into Steam's folders: a path that leaves the build folder, on
// either system's syntax, refuses the manifest; one inside it is kept.
TEST(Manifest, SteamArtStaysInTheBuildFolder) {
  // Both slashes count on every system, since one manifest serves them all. Only a whole ".."
  // component climbs, so "..png" is an ordinary name, but ".. " with a space is refused too
  // because Windows drops trailing spaces. "c:x.png" has no slash after the drive, yet still
  // points to a place outside the build folder.
  struct {
    std::string path, error;  // error: empty when the path is fine
  } cases[] = {
      {"art/grid.png", ""},
      {"", ""},
      {"..png", ""},
      {"../../secret.png", "leaves the build folder: \"../../secret.png\""},
      {"art/../../x.png", "leaves the build folder: \"art/../../x.png\""},
      {"art\\..\\..\\x.png", "leaves the build folder: \"art\\..\\..\\x.png\""},
      {"art/.. /x.png", "leaves the build folder: \"art/.. /x.png\""},
      {"/etc/secret.png", "must be a file inside the build folder, not an absolute path: \"/etc/secret.png\""},
      {"\\\\server\\share\\x.png", "must be a file inside the build folder, not an absolute path: \"\\\\server\\share\\x.png\""},
      {"C:\\x.png", "must be a file inside the build folder, not an absolute path: \"C:\\x.png\""},
      {"c:x.png", "must be a file inside the build folder, not an absolute path: \"c:x.png\""},
      {"  ", "names no file"},
  };
  for (auto& c : cases) {
    for (const char* key : {"grid", "icon"}) {
      // Built as JSON values and dumped, so the backslashes in the paths are escaped properly.
      nlohmann::json j = {{"title", "T"}, {"repo", "o/p"}, {"steamArt", {{key, c.path}}}};
      auto m = parseManifest(j.dump());
      if (c.error.empty()) {
        ASSERT_TRUE(m) << c.path << ": " << m.error().message();
        EXPECT_EQ(std::string(key) == "grid" ? m->steamArt.grid : m->steamArt.icon, c.path);
        continue;
      }
      ASSERT_FALSE(m) << c.path;
      EXPECT_EQ(m.error().message(), "launcher.json: \"steamArt\": \"" + std::string(key) + "\" " + c.error);
    }
  }
}

// `texts`: left out or null keeps the installer's sentence, an empty one hides it, and a
// translation replaces only what it words.
TEST(Manifest, PortTexts) {
  // Left without its closing brace, so that each case can append its own keys and close the
  // object.
  const std::string base = R"({"title":"T","repo":"o/p","game":{"name":"G","files":["g.exe"]},"play":"P*")";
  // The first two rows expect the same texts because null equals a missing key. `kind` is the noun
  // inside three sentences: "remaster" gives "Build my remaster", and an empty one drops the noun
  // with the words around it, leaving "Build".
  struct {
    std::string texts;
    std::string subtitle, chooseHint, doneHint, heading, getting, button;
  } cases[] = {
      {"", "Recompiled for your computer, from your own copy of the game",
       "Tick what you want. Each downloads its own toolchain the first time, so fewer is faster.",
       "In the game: F11 is fullscreen, F12 changes the scaling.", "Building your vessora", "Getting the vessora's source",
       "Build my vessora"},
      {R"(,"texts":{"subtitle":null,"kind":null})", "Recompiled for your computer, from your own copy of the game",
       "Tick what you want. Each downloads its own toolchain the first time, so fewer is faster.",
       "In the game: F11 is fullscreen, F12 changes the scaling.", "Building your vessora", "Getting the vessora's source",
       "Build my vessora"},
      {R"(,"texts":{"subtitle":"S","chooseHint":"C","doneHint":"D","kind":"remaster"})", "S", "C", "D",
       "Building your remaster", "Getting the source of your remaster", "Build my remaster"},
      {R"(,"texts":{"subtitle":"","chooseHint":"","doneHint":"","kind":""})", "", "", "", "Building", "Getting the source",
       "Build"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.texts);
    auto m = parseManifest(base + c.texts + "}");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->subtitle(), c.subtitle);
    EXPECT_EQ(m->chooseHint(), c.chooseHint);
    EXPECT_EQ(m->doneHint(), c.doneHint);
    EXPECT_EQ(m->buildingHeading(), c.heading);
    EXPECT_EQ(m->gettingSource(), c.getting);
    EXPECT_EQ(m->buildMine(), c.button);
  }
  auto m = parseManifest(base + R"(,"texts":{"subtitle":"S","doneHint":"D"},
    "translations":{"de":{"texts":{"subtitle":"S-de","doneHint":" ","kind":"Remaster"}},"fr":{"title":"T-fr"}}})");
  ASSERT_TRUE(m) << m.error().message();
  // There is no entry for de_AT, so the one for its language, "de", is used.
  Manifest de = m->localized("de_AT");
  EXPECT_EQ(de.texts.subtitle, "S-de");
  EXPECT_EQ(de.texts.doneHint, "D") << "a blank translation leaves the plain text";
  EXPECT_EQ(de.texts.kind, "Remaster");
  // Neither the manifest nor the translation words this one, so it stays unset and chooseHint()
  // can still supply the installer's sentence.
  EXPECT_EQ(de.texts.chooseHint, std::nullopt);
  // The French entry translates only the title, so the texts carry over unchanged.
  EXPECT_EQ(m->localized("fr").texts, m->texts);
  // Each of these closes into well-formed JSON, so it is the type that is refused. Translations
  // are checked while parsing, not first when their language is used.
  for (const char* bad : {R"(,"texts":"x"})", R"(,"texts":{"kind":5}})", R"(,"translations":{"de":{"texts":[1]}}})",
                          R"(,"translations":{"de":{"texts":{"doneHint":true}}}})"})
    EXPECT_FALSE(parseManifest(base + bad)) << bad;
}
