#include <gtest/gtest.h>

#include "app/app.h"
#include "game/buildfolder.h"
#include "util.h"

using namespace vessora;

namespace {

// The extra text is spliced in just before the closing brace, so it must begin with a comma, as in
// ,"asciiPath":true. A manifest that does not parse throws, which fails the test at once.
Manifest port(const std::string& extra = "") {
  auto m = parseManifest(R"({"title":"P","repo":"o/port","game":{"name":"G","files":["g.exe"]},
    "setup":{"default":["sh","s.sh","{game}"]},"play":"P*")" + extra + "}");
  if (!m) throw std::runtime_error(m.error().message());
  return *m;
}

// The warnings as the start screen would give them, with a space limit no drive fails.
std::vector<std::string> warnings(const Manifest& m, const std::string& dir) {
  Manifest small = m;
  small.space = 0;
  return checkRoot(small, dir).warnings;
}

}  // namespace

TEST(BuildFolder, WarningsFromWhatTheSystemSays) {
  FolderFacts plain;
  FolderFacts synced;
  // Two synced folders, so the warning has to name the one that holds the path. The sibling row,
  // OneDrive2, shows that sharing the first letters of a name is not being inside it.
  synced.synced = {{"/home/me/Dropbox", "Dropbox"}, {"/home/me/OneDrive", "OneDrive"}};
  FolderFacts guarded;
  // The switch and the list are separate facts: the "guard off" row has the same guarded folder
  // without the switch and expects no warning.
  guarded.guarding = true;
  guarded.guarded = {"/home/me/Documents"};
  FolderFacts shortPaths;
  shortPaths.longPathsOff = true;
  FolderFacts fat;
  fat.fileSystem = "vfat";
  FolderFacts exfat;
  exfat.fileSystem = "exFAT";
  std::string longDir = "/home/me/" + std::string(90, 'a') + "/port";  // 104 characters
  struct {
    std::string name;
    Manifest m;
    std::string dir;
    FolderFacts facts;
    std::string want;  // a part of the one warning, or empty for none
  } cases[] = {
      {"nothing to say", port(R"(,"needsLinks":true,"asciiPath":true)"), "/home/me/vessora/port", plain, ""},
      {"synced", port(), "/home/me/OneDrive/vessora/port", synced, "inside OneDrive, which would sync every file"},
      {"synced folder's sibling", port(), "/home/me/OneDrive2/port", synced, ""},
      {"guarded", port(), "/home/me/Documents/vessora/port", guarded, "Controlled folder access guards Documents"},
      {"guard off", port(), "/home/me/Documents/vessora/port", FolderFacts{.guarded = {"/home/me/Documents"}}, ""},
      {"long path", port(), longDir, shortPaths, "is 104 characters long and Windows' long paths are off"},
      {"long path within maxPath", port(R"(,"maxPath":120)"), longDir, shortPaths, ""},
      {"long path, long paths on", port(), longDir, plain, ""},
      {"FAT32 and links", port(R"(,"needsLinks":true)"), "/media/stick/port", fat, "drive is FAT32, which has no links"},
      {"exFAT and links", port(R"(,"needsLinks":true)"), "/media/stick/port", exfat, "drive is exFAT"},
      {"FAT32 without need", port(), "/media/stick/port", fat, ""},
      {"blank in path", port(R"(,"asciiPath":true)"), "/home/me/my games/port", plain, "holds blanks or letters outside A to Z"},
      {"letters outside ASCII", port(R"(,"asciiPath":true)"), "/home/J\u00fcrgen/port", plain, "outside A to Z"},
      {"blank, no need", port(), "/home/me/my games/port", plain, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = folderWarnings(c.m, c.dir, c.facts);
    if (c.want.empty()) {
      // gtest evaluates the streamed w[0] only when the check fails, that is when there is a first
      // warning to show.
      EXPECT_TRUE(w.empty()) << w[0];
      continue;
    }
    // ASSERT rather than EXPECT, since the lines below read w[0]; a wrong count ends the whole
    // test, later rows included.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find(c.want), std::string::npos) << w[0];
    EXPECT_EQ(w[0].back(), '.');
    EXPECT_NE(w[0].find(": choose"), std::string::npos) << "no fix in: " << w[0];
  }
}

// The real gathering: OneDrive from its environment variable, Dropbox by its place in the
// home folder; the start screen's check names them.
TEST(BuildFolder, SyncedPlacesFromTheEnvironmentAndHome) {
  vt::FakeHome h;
  vt::TempDir elsewhere;
  std::string oneDrive = elsewhere / "OneDrive - Corvane Ltd";
  // The file is there to make its folder exist. The vessora/port folders below are not made by the
  // test, so a path that does not exist yet must still be matched to the synced folder above it.
  vt::writeFile(oneDrive + "/keep", "");
  vt::writeFile(h.home() + "/Dropbox/keep", "");
  vt::ScopedEnv env("OneDriveCommercial", oneDrive);
  auto w = warnings(port(), oneDrive + "/vessora/port");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "The build folder is inside OneDrive, which would sync every file the build makes: choose a folder outside it.");
  w = warnings(port(), h.home() + "/Dropbox/games/port");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_NE(w[0].find("inside Dropbox"), std::string::npos);
  EXPECT_TRUE(warnings(port(), h.home() + "/vessora/port").empty());
  // The preflight's one text holds every warning.
  Manifest m = port(R"(,"asciiPath":true)");
  // This calls checkRoot directly and not through warnings(), so the space limit has to be lifted
  // here as well.
  m.space = 0;
  Preflight p = checkRoot(m, oneDrive + "/vessora/port");
  // One warning is for the synced folder, the other for the blanks in "OneDrive - Corvane Ltd",
  // which count only because this manifest sets asciiPath.
  ASSERT_EQ(p.warnings.size(), 2u);
  EXPECT_EQ(p.warning, p.warnings[0] + " " + p.warnings[1]);
  // Warnings alone must not fill in problem.
  EXPECT_TRUE(p.problem.empty());
}

TEST(BuildFolder, FileSystemOfTheDrive) {
  vt::TempDir d;
  FolderFacts f = folderFacts(d.path);
  // The name differs from machine to machine, so any will do as long as there is one.
  EXPECT_FALSE(f.fileSystem.empty());
  EXPECT_FALSE(f.longPathsOff);  // Windows alone stops paths short
  // Expects the temporary folder to be on a drive that has links; on FAT32 or exFAT this would
  // fail, and the streamed name would say why.
  EXPECT_TRUE(folderWarnings(port(R"(,"needsLinks":true)"), d / "port", f).empty()) << f.fileSystem;
}
