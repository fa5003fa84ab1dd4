/*
 * Builds an App over a throwaway home folder and checks which game folder it settles on, and how
 * Steam's libraries are listed. Files go in place before vt::makeApp, because the tests read the
 * outcome from a->s as soon as it returns.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "game/discover.h"
#include "util.h"

using namespace vessora;

namespace {
const char* kManifest = R"({"title":"G","repo":"o/port","game":{"name":"G","files":["g.exe"],"steam":"G Game"},
  "play":"G*"})";
}

TEST(Discover, SteamLibrariesInOrder) {
  vt::FakeHome h;
  std::string flatpak = h.home() + "/.var/app/com.valvesoftware.Steam/.local/share/Steam";
  std::string local = h.home() + "/.local/share/Steam";
  std::filesystem::create_directories(flatpak);
  // The C++ literal puts two backslashes in the file, and the VDF escape makes them one, hence
  // Lib\One below. The flatpak root has no list of its own and is still expected, after the first
  // root and that root's libraries.
  vt::writeFile(local + "/steamapps/libraryfolders.vdf",
                "\"libraryfolders\"\n{\n \"0\"\n {\n  \"path\"\t\t\"/mnt/Lib\\\\One\"\n }\n \"1\" { \"path\" \"/mnt/two\" }\n}\n");
  auto libs = steamLibraries();
  EXPECT_EQ(libs, (std::vector<std::string>{local, "/mnt/Lib\\One", "/mnt/two", flatpak}));
}

TEST(Discover, StartupDecisionOrder) {
  vt::FakeHome h;
  std::string steamGame = h.home() + "/.steam/steam/steamapps/common/G Game";
  vt::writeFile(steamGame + "/g.exe", "");
  {
    auto a = vt::makeApp(kManifest);
    EXPECT_EQ(a->s.st.game, steamGame);
    EXPECT_EQ(a->s.found, "Found in your Steam library");
  }
  // the build folder's own copy comes before Steam
  std::string copy = h.home() + "/vessora/port/game";
  vt::writeFile(copy + "/g.exe", "");
  {
    auto a = vt::makeApp(kManifest);
    EXPECT_EQ(a->s.st.game, copy);
    EXPECT_EQ(a->s.found, "Already in the build folder");
  }
  // the remembered folder comes first
  std::string mine = h.home() + "/mine";
  vt::writeFile(mine + "/g.exe", "");
  vt::writeFile(h.cfg() + "/vessora-launcher/port.json", "{\"game\": \"" + mine + "\"}");
  {
    auto a = vt::makeApp(kManifest);
    EXPECT_EQ(a->s.st.game, mine);
    EXPECT_EQ(a->s.found, "The folder you chose before");
  }
  // nothing passes: both empty, even with a remembered folder
  std::filesystem::remove_all(h.home() + "/.steam");
  std::filesystem::remove_all(h.home() + "/vessora");
  // Only g.exe goes: the folder and the port.json naming it stay, so a remembered folder counts
  // only while it holds the manifest's files.
  std::filesystem::remove(mine + "/g.exe");
  {
    auto a = vt::makeApp(kManifest);
    EXPECT_EQ(a->s.st.game, "");
    EXPECT_EQ(a->s.found, "");
    EXPECT_EQ(a->s.scr, startScreen);
  }
}

// The game lies in a Steam library with the right file, but without a "steam" name in the manifest
// it is not picked up.
TEST(Discover, NoSteamNameLooksNowhere) {
  vt::FakeHome h;
  vt::writeFile(h.home() + "/.steam/steam/steamapps/common/G Game/g.exe", "");
  auto a = vt::makeApp(R"({"repo":"o/port","game":{"files":["g.exe"]}})");
  EXPECT_EQ(a->s.st.game, "");
}
