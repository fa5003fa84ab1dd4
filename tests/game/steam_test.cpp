#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "platform/platform.h"
#include "session/session.h"
#include "game/steam.h"
#include "term/term.h"
#include "util.h"
#include "game/vdf.h"

using namespace vessora;
namespace fs = std::filesystem;

namespace {

// Debian's python3-vdf: the system's python3, not one earlier on PATH without it.
std::string vdfTool(const std::vector<std::string>& args, int* rc = nullptr) {
  std::vector<std::string> a{VESSORA_SOURCE_DIR "/tests/steam_vdf.py"};
  a.insert(a.end(), args.begin(), args.end());
  std::string out;
  auto r = term::MakeCommand(VESSORA_SYSTEM_PYTHON, a).Run(&out);
  if (rc) *rc = r ? *r : -1;
  else EXPECT_TRUE(r && *r == 0) << out;
  return out;
}

const std::string kPng("\x89PNG\r\n\x1a\n", 8), kJpeg("\xff\xd8\xff\xe0", 4);

// A Steam root with two accounts (reached through two root paths, as ~/.steam/steam is a
// link to the real one), a build folder with two launchers and some of its art.
struct FakeSteam {
  vt::FakeHome h;
  std::string root = h.home() + "/.local/share/Steam";
  std::string a1 = root + "/userdata/111", a2 = root + "/userdata/222";
  std::string build = h.home() + "/vessora/port";
  std::string play = build + "/Corvane (vessora).sh", editor = build + "/tools/Corvane Editor.sh";
  // No hero is made; the logo is text under a picture's name.
  SteamArt art{"art/grid.png", "art/hero.png", "art/logo.png", "art/icon.png"};
  FakeSteam() {
    fs::create_directories(a1 + "/config");
    fs::create_directories(a2);
    fs::create_directories(root + "/userdata/0");
    fs::create_directories(root + "/userdata/anonymous");
    fs::create_directories(h.home() + "/.steam");
    fs::create_directory_symlink(root, h.home() + "/.steam/steam");
    vt::writeFile(play, "#!/bin/sh\n", 0755);
    vt::writeFile(editor, "#!/bin/sh\n", 0755);
    vt::writeFile(build + "/art/grid.png", kPng + "grid picture");
    vt::writeFile(build + "/art/icon.png", kJpeg + "icon picture");
    vt::writeFile(build + "/art/logo.png", "#!/bin/sh\nnot a picture\n");
  }
  std::string list(const std::string& acct) const { return acct + "/config/shortcuts.vdf"; }
  SteamAdded add(bool running = false) const {
    return addToSteam(steamAccounts(), steamShortcuts({play, editor}, art, build), art, build, running);
  }
};

}  // namespace

TEST(Steam, AddsShortcutsEveryAccountReads) {
  FakeSteam s;
  vdfTool({"seed", s.list(s.a1), s.play});
  std::string seeded = s.h.dir / "seeded.vdf";
  fs::copy_file(s.list(s.a1), seeded);

  auto r = s.add();
  ASSERT_EQ(r.outcome, SteamAdded::added) << r.detail;
  EXPECT_EQ(r.accounts, 2);  // the linked root is the same folder: counted once
  EXPECT_EQ(steamMessage(r), "Added to Steam for 2 accounts. Restart Steam to see it.");
  std::vector<std::string> pairs{"Corvane=" + s.play, "Corvane Editor=" + s.editor};
  std::vector<std::string> args1{"check", s.list(s.a1), seeded}, args2{"check", s.list(s.a2), "-"};
  args1.insert(args1.end(), pairs.begin(), pairs.end());
  args2.insert(args2.end(), pairs.begin(), pairs.end());
  std::string ids = vdfTool(args1);
  EXPECT_EQ(vdfTool(args2), ids);

  // The art is named by the id Python computed, in both accounts; only pictures that
  // exist are copied.
  std::string playId = ids.substr(0, ids.find('\n'));
  for (auto& a : {s.a1, s.a2}) {
    std::string grid = a + "/config/grid/";
    EXPECT_EQ(vt::readFile(grid + playId + "p.png"), kPng + "grid picture");
    EXPECT_EQ(vt::readFile(grid + playId + ".png"), kJpeg + "icon picture");
    EXPECT_FALSE(vt::exists(grid + playId + "_hero.png"));
    EXPECT_FALSE(vt::exists(grid + playId + "_logo.png")) << "text is no picture, whatever its name";
    EXPECT_EQ(vt::listDir(grid).size(), 4u);  // two pictures for each of the two shortcuts
  }

  // Pressing again changes nothing, to the byte.
  std::string b1 = vt::readFile(s.list(s.a1)), b2 = vt::readFile(s.list(s.a2));
  auto again = s.add();
  EXPECT_EQ(again.outcome, SteamAdded::added);
  EXPECT_EQ(vt::readFile(s.list(s.a1)), b1);
  EXPECT_EQ(vt::readFile(s.list(s.a2)), b2);
  EXPECT_EQ(vt::listDir(s.a1 + "/config").size(), 2u) << "no temporary file is left";
  EXPECT_EQ(fs::status(s.list(s.a2)).permissions() & fs::perms::all, fs::perms(0644));
}

TEST(Steam, WritesNothingWhileSteamRunsOrAListIsDamaged) {
  FakeSteam s;
  vdfTool({"seed", s.list(s.a1), s.play});
  std::string seeded = vt::readFile(s.list(s.a1));
  auto r = s.add(true);
  EXPECT_EQ(steamMessage(r), "Close Steam, then press again.");
  EXPECT_EQ(vt::readFile(s.list(s.a1)), seeded);
  EXPECT_FALSE(vt::exists(s.a2 + "/config"));

  // Damaged lists: the other account is not written either.
  const std::pair<const char*, std::string> damaged[] = {
      {"cut short", seeded.substr(0, seeded.size() - 5)},
      {"an unknown value type", std::string("\0shortcuts\0\x09x\0\x08\x08", 15)},
      {"bytes after the end", seeded + "x"},
      {"another list", std::string("\0other\0\x08\x08", 9)},
  };
  for (auto& [what, bytes] : damaged) {
    vt::writeFile(s.list(s.a1), bytes);
    auto d = s.add();
    EXPECT_EQ(steamMessage(d), "Steam's shortcut list could not be read; nothing was changed.") << what;
    EXPECT_EQ(vt::readFile(s.list(s.a1)), bytes) << what;
    EXPECT_FALSE(vt::exists(s.a2 + "/config")) << what;
  }
}

// Steam runs when its pid file names a live process that is Steam; a stale file whose
// number the system gave another program since blocks nothing.
TEST(Steam, RunningSteamByItsPidFile) {
  vt::FakeHome h;
  EXPECT_FALSE(plat::steamRunning());  // no pid file
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  // A live process named as Steam's program is.
  std::string steam = h.dir / "steam";
  fs::copy_file("/bin/sleep", steam);
  pid_t live = fork();
  if (live == 0) {
    ::execl(steam.c_str(), "steam", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(vt::waitFor([&] { return vt::readFile("/proc/" + std::to_string(live) + "/comm") == "steam\n"; }, 10));
  const std::pair<std::string, bool> cases[] = {
      {std::to_string(live) + "\n", true}, {std::to_string(getpid()) + "\n", false}, {std::to_string(gone), false},
      {"0", false}, {"steam", false}, {"", false}};
  for (auto& [text, running] : cases) {
    vt::writeFile(h.home() + "/.steam/steam.pid", text);
    EXPECT_EQ(plat::steamRunning(), running) << text;
  }
  ::kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
}

// A list that is a link is written where the link points, and stays a link; a list
// nobody may write is left alone, and says so.
TEST(Steam, ListsThatAreLinksOrReadOnly) {
  FakeSteam s;
  std::string kept = s.h.dir / "kept/shortcuts.vdf";
  fs::create_directories(s.h.dir / "kept");
  vdfTool({"seed", kept, s.play});
  std::string seeded = s.h.dir / "seeded.vdf";
  fs::copy_file(kept, seeded);
  fs::create_symlink(kept, s.list(s.a1));
  auto r = s.add();
  ASSERT_EQ(r.outcome, SteamAdded::added) << r.detail;
  EXPECT_TRUE(fs::is_symlink(s.list(s.a1)));
  EXPECT_EQ(fs::read_symlink(s.list(s.a1)), kept);
  vdfTool({"check", kept, seeded, "Corvane=" + s.play, "Corvane Editor=" + s.editor});
  EXPECT_EQ(vt::listDir(s.h.dir / "kept").size(), 1u) << "no temporary file is left";

  fs::remove(s.list(s.a1));
  fs::copy_file(seeded, s.list(s.a1));
  fs::remove_all(s.a2 + "/config");
  fs::permissions(s.list(s.a1), fs::perms(0444));
  auto frozen = s.add();
  EXPECT_EQ(frozen.outcome, SteamAdded::readOnly);
  std::string said = steamMessage(frozen);  // the account as Steam's first root reaches it
  EXPECT_TRUE(said.starts_with("Steam's shortcut list " + s.h.home()) &&
              said.ends_with("/userdata/111/config/shortcuts.vdf is read-only; nothing was changed."))
      << said;
  EXPECT_EQ(vt::readFile(s.list(s.a1)), vt::readFile(seeded));
  EXPECT_EQ(fs::status(s.list(s.a1)).permissions() & fs::perms::all, fs::perms(0444));
  EXPECT_FALSE(vt::exists(s.a2 + "/config")) << "the other account is not written either";
}

// Steam lists a launcher under the name its Play button shows.
TEST(Steam, ShortcutNamedAsItsPlayButton) {
  FakeSteam s;
  std::vector<std::string> launchers{s.play, s.editor};
  auto ours = steamShortcuts(launchers, {}, s.build);
  ASSERT_EQ(ours.size(), launchers.size());
  for (size_t i = 0; i < launchers.size(); i++) EXPECT_EQ("Play " + ours[i].name, playLabel(launchers[i])) << launchers[i];
  EXPECT_EQ(ours[0].name, "Corvane");
}

TEST(Steam, BinaryListsRoundTripToTheByte) {
  // Every value type Steam's format has, nested, in the alternative end form too.
  std::string in("\0shortcuts\0"
                 "\0" "0\0"
                 "\x01" "AppName\0Gr\xc3\xb6\xc3\x9f" "e\0"
                 "\x02" "appid\0\x01\x02\x03\x84"
                 "\x03" "f\0\x00\x00\x80\x3f"
                 "\x04" "p\0\x01\x00\x00\x00"
                 "\x05" "w\0a\0b\0\0\0"
                 "\x06" "c\0\xff\x00\x00\xff"
                 "\x07" "u\0\x01\x02\x03\x04\x05\x06\x07\x08"
                 "\x0a" "i\0\xff\xff\xff\xff\xff\xff\xff\xff"
                 "\0tags\0\x01" "0\0Retro\0\x08"
                 "\x08\x0b\x08",
                 113);
  auto d = vdf::parse(in);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(vdf::write(*d), in);
  auto& e = d->root.kids[0].kids[0];
  EXPECT_EQ(e.find("appname")->text(), "Gr\xc3\xb6\xc3\x9f" "e");
  EXPECT_EQ(e.find("appid")->number(), static_cast<int32_t>(0x84030201u));
  // A new list starts from nothing; the id is Steam's for a quoted exe and the name.
  auto fresh = withShortcuts("", {{"A", "/x/a.sh", "/x", ""}});
  ASSERT_TRUE(fresh);
  auto back = vdf::parse(*fresh);
  ASSERT_TRUE(back);
  EXPECT_EQ(static_cast<uint32_t>(back->root.find("shortcuts")->kids[0].find("appid")->number()),
            shortcutAppId("/x/a.sh", "A"));
  EXPECT_EQ(shortcutAppId("", ""), 0x80000000u | 0x330b153bu);  // CRC-32 of two quotes
}

TEST(Steam, GameModeByItsEnvironment) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"SteamDeck", "1", true}, {"SteamDeck", "0", false}, {"GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0", true},
      {"SteamGamepadUI", "1", true}, {"STEAM_COMPAT_DATA_PATH", "/x", false}};
  vt::ScopedEnv a("SteamDeck", ""), b("GAMESCOPE_WAYLAND_DISPLAY", ""), c("SteamGamepadUI", "");
  EXPECT_FALSE(gameMode());
  for (auto& [name, value, on] : cases) {
    vt::ScopedEnv e(name, value);
    EXPECT_EQ(gameMode(), on) << name << "=" << value;
  }
}
