// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>

#include "app/app.h"
#include "core/paths.h"
#include "platform/desktopentry.h"
#include "util.h"

using namespace vessora;

namespace {
const char* kManifest = R"({"title":"Corvane","repo":"o/corvane","game":{"name":"Corvane","files":["cv.exe"]},"play":"Corvane*"})";

void pump(App& a, const std::function<bool()>& until, double seconds = 10) {
  vt::waitFor([&] {
    a.Update();
    return until();
  }, seconds);
}
}  // namespace

TEST(Launch, FindLaunchersAndLabels) {
  vt::FakeHome h;
  std::string dir = h.home() + "/vessora/corvane";
  for (const char* f : {"Corvane Uprising (vessora).sh", "Corvane 2 (vessora).sh", "Corvane 3.COMMAND", "Corvane.cmd",
                        "Corvane.sh.txt", "notes.sh", "Corvane readme.txt"})
    vt::writeFile(dir + "/" + f, "");
  auto a = vt::makeApp(kManifest);
  EXPECT_EQ(a->s.launchers, (std::vector<std::string>{dir + "/Corvane 2 (vessora).sh", dir + "/Corvane 3.COMMAND",
                                                    dir + "/Corvane Uprising (vessora).sh"}));
  EXPECT_EQ(a->s.scr, doneScreen);  // launchers at start-up open the done screen
  struct {
    std::string p, want;
  } labels[] = {{"/x/Corvane 2 (vessora).cmd", "Play Corvane 2"}, {"start.sh", "Play start"},
                {"/x/Game (VESSORA).cmd", "Play Game (VESSORA)"}, {"/x/(vessora).cmd", "Play "},
                {"/x/a.b/noext", "Play noext"}};
  for (auto& l : labels) EXPECT_EQ(playLabel(l.p), l.want) << l.p;
}

TEST(Launch, PlayStartsTheLauncherInItsFolder) {
  vt::FakeHome h;
  std::string dir = h.home() + "/vessora/corvane";
  vt::writeFile(dir + "/Corvane (vessora).sh", "pwd > \"$HOME/mark\"; echo \"$VESSORA_LAUNCHER\" >> \"$HOME/mark\"\n");
  auto a = vt::makeApp(kManifest);
  ASSERT_EQ(a->s.launchers.size(), 1u);
  a->s.apply(act::Play{0});
  ASSERT_TRUE(vt::waitFor([&] { return vt::readFile(h.home() + "/mark").find("1\n") != std::string::npos; }, 10));
  EXPECT_EQ(vt::readFile(h.home() + "/mark"), dir + "\n1\n");
  EXPECT_EQ(a->s.msg, "");
  a->s.launchers = {h.home() + "/gone/x.sh"};
  a->s.apply(act::Play{0});
  EXPECT_TRUE(a->s.msg.starts_with("Could not start it: ")) << a->s.msg;
}

TEST(Launch, DesktopEntries) {
  vt::FakeHome h;
  std::string dir = h.home() + "/vessora/weird \"$(touch pwned)\" `x` \\ dir";
  vt::writeFile(dir + "/Corvane 2 (vessora).sh", "");
  vt::writeFile(dir + "/Corvane.sh", "");
  // a stand-in xdg-user-dir names a desktop folder
  std::string bin = h.dir / "bin";
  vt::writeFile(bin + "/xdg-user-dir", "#!/bin/sh\necho \"  $HOME/Desktop  \"\n", 0755);
  std::filesystem::create_directories(h.home() + "/Desktop");
  vt::ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
  auto a = vt::makeApp(R"({"repo":"o/corvane","play":"*"})");
  a->s.st.root = h.home() + "/vessora";
  vt::editManifest(a->s, [&](Manifest& m) { m.repo = "o/weird \"$(touch pwned)\" `x` \\ dir"; });
  a->s.findLaunchers();
  vt::editManifest(a->s, [&](Manifest& m) { m.repo = "o/corvane"; });
  ASSERT_EQ(a->s.launchers.size(), 2u);
  a->s.desktop();
  EXPECT_EQ(a->s.msg, "The shortcuts are in your applications menu and on the desktop.");
  for (std::string folder : {h.home() + "/.local/share/applications", h.home() + "/Desktop"}) {
    std::string f = folder + "/corvane-corvane-2-vessora.desktop";
    std::string e = vt::readFile(f);
    // Exec holds the path quoted, with " ` $ and backslash escaped, then every backslash doubled once more
    EXPECT_EQ(e, "[Desktop Entry]\nType=Application\nName=Corvane 2 (vessora)\nExec=/bin/sh \"" + h.home() +
                     R"(/vessora/weird \\"\\$(touch pwned)\\" \\`x\\` \\\\ dir/Corvane 2 (vessora).sh")" + "\nPath=" + h.home() +
                     R"x(/vessora/weird "$(touch pwned)" `x` \\ dir)x" + "\nTerminal=false\n");
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(vt::exists(folder + "/corvane-corvane.desktop"));
  }
  EXPECT_FALSE(vt::exists(h.home() + "/pwned"));
  // an unwritable applications folder: the message says so
  std::filesystem::remove_all(h.home() + "/.local/share/applications");
  vt::writeFile(h.home() + "/.local/share/applications", "a file where the folder should be");
  a->s.desktop();
  EXPECT_TRUE(a->s.msg.starts_with("Could not make the shortcuts: ")) << a->s.msg;
}

namespace {
// A program's exit code and what it printed, both streams.
std::pair<int, std::string> runTool(const std::string& program, const std::vector<std::string>& args) {
  std::string out;
  auto rc = term::MakeCommand(program, args).Run(&out);
  return {rc ? *rc : -1, out};
}
const std::string kPng("\x89PNG\r\n\x1a\n", 8);
}  // namespace

// Each entry passes desktop-file-validate and starts its launcher, which lacks its run bit,
// through GLib's own reading of the Exec line (gio launch), whatever the folder holds.
TEST(Launch, DesktopEntriesValidateAndStart) {
  vt::FakeHome h;
  vt::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  const char* folders[] = {"two blanks  here", "100% sure %f %%", "dollar $HOME ${x}", "tick `id`", "back\\slash \\n",
                           "quote \"a\" b", " all of %u $(x) `y` \\ \" them "};
  int n = 0;
  for (std::string folder : folders) {
    SCOPED_TRACE(folder);
    // The player's build root holds the odd characters; the port's folder is its repo's name.
    std::string dir = h.home() + "/" + folder + "/corvane", mark = h.home() + "/mark" + std::to_string(++n);
    vt::writeFile(dir + "/Corvane (vessora).sh", "#!/bin/sh\n{ pwd; printf '%s\\n' \"$0\"; } > '" + mark + "'\n", 0644);
    vt::writeFile(dir + "/art/icon.png", kPng + folder);
    auto a = vt::makeApp(R"({"repo":"o/corvane","play":"*.sh","steamArt":{"icon":"art/icon.png"}})");
    a->s.st.root = h.home() + "/" + folder;
    a->s.findLaunchers();
    ASSERT_EQ(a->s.launchers.size(), 1u);
    a->s.desktop();
    ASSERT_EQ(a->s.msg, "The shortcuts are in your applications menu and on the desktop.");
    std::string entry = h.home() + "/.local/share/applications/" + "corvane-corvane-vessora.desktop";
    auto [valid, said] = runTool("desktop-file-validate", {entry});
    EXPECT_EQ(valid, 0) << said << vt::readFile(entry);
    EXPECT_EQ(said, "") << vt::readFile(entry);
    // The icon is the installer's own copy, replaced with the entry.
    std::string icon = h.home() + "/.local/share/icons/vessora-corvane.png";
    EXPECT_NE(vt::readFile(entry).find("\nIcon=" + icon + "\n"), std::string::npos) << vt::readFile(entry);
    EXPECT_EQ(vt::readFile(icon), kPng + folder);
    auto [launched, why] = runTool("gio", {"launch", entry});
    EXPECT_EQ(launched, 0) << why;
    ASSERT_TRUE(vt::waitFor([&] { return vt::readFile(mark).ends_with(".sh\n"); }, 10)) << vt::readFile(entry);
    EXPECT_EQ(vt::readFile(mark), dir + "\n" + dir + "/Corvane (vessora).sh\n");
    EXPECT_EQ(std::filesystem::status(dir + "/Corvane (vessora).sh").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644)) << "the entry wrote nothing into the build folder";
  }
  EXPECT_EQ(vt::listDir(h.home() + "/.local/share/icons").size(), 1u) << "no temporary copy is left";
}

// Steam starts the shortcut's file itself: "Add to Steam" gives a launcher its run bit,
// and only to a file of the build folder, never through a link.
TEST(Launch, SteamStartsALauncherThatLackedItsRunBit) {
  vt::FakeHome h;
  std::string account = h.home() + "/.local/share/Steam/userdata/111";
  std::filesystem::create_directories(account + "/config");
  std::string dir = h.home() + "/vessora/corvane", launcher = dir + "/Corvane (vessora).sh", mark = h.home() + "/mark";
  vt::writeFile(launcher, "#!/bin/sh\npwd > '" + mark + "'\n", 0640);
  auto a = vt::makeApp(kManifest);
  ASSERT_EQ(a->s.launchers, std::vector<std::string>{launcher});
  auto start = [&] {
    std::string out;
    auto rc = term::MakeCommand(VESSORA_SYSTEM_PYTHON, {VESSORA_SOURCE_DIR "/tests/steam_vdf.py", "start",
                                                       account + "/config/shortcuts.vdf", "Corvane"}).Run(&out);
    EXPECT_TRUE(rc && *rc == 0) << out;
    return trimSpace(out);
  };
  a->s.addSteam();
  ASSERT_EQ(a->s.msg, "Added to Steam for 1 account. Restart Steam to see it.");
  EXPECT_EQ(std::filesystem::status(launcher).permissions() & std::filesystem::perms::all, std::filesystem::perms(0750));
  EXPECT_EQ(start(), "0");
  EXPECT_EQ(vt::readFile(mark), dir + "\n");

  // Without the run bit, Steam's start fails: the fault the run bit mends.
  std::filesystem::permissions(launcher, std::filesystem::perms(0644));
  EXPECT_EQ(start(), "Permission denied");

  // A launcher that is a link to a file elsewhere: its target keeps its mode.
  std::string outside = h.home() + "/elsewhere.sh";
  vt::writeFile(outside, "#!/bin/sh\n", 0644);
  std::filesystem::remove(launcher);
  std::filesystem::create_symlink(outside, launcher);
  a->s.addSteam();
  EXPECT_TRUE(a->s.msg.starts_with("Could not add it to Steam: ")) << a->s.msg;
  EXPECT_EQ(std::filesystem::status(outside).permissions() & std::filesystem::perms::all, std::filesystem::perms(0644));
}

TEST(Launch, DesktopEntryValuesCannotAddKeys) {
  struct {
    std::string name, launcher, wantName, wantPath;
  } cases[] = {
      {"Two\nExec=evil", "/b/x\nTerminal=true/y.sh", "Two\\nExec=evil", "/b/x\\nTerminal=true"},
      {"Tab\there", "/b/t\tdir/y.sh", "Tab\\there", "/b/t\\tdir"},
      {" lead", "/b/back\\slash/y.sh", "\\slead", "/b/back\\\\slash"},
      {"Cr\rx", "/b/c/y.sh", "Cr\\rx", "/b/c"},
  };
  for (auto& c : cases) {
    std::string e = desktopEntry(c.name, c.launcher);
    EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 6) << e;  // six keys, no more
    EXPECT_NE(e.find("\nName=" + c.wantName + "\n"), std::string::npos) << e;
    EXPECT_NE(e.find("\nPath=" + c.wantPath + "\n"), std::string::npos) << e;
  }
}

TEST(Launch, Slug) {
  struct {
    std::string in, want;
  } cases[] = {{"Corvane 2 (vessora)", "corvane-2-vessora"}, {"()!!", ""}, {"--A--", "a"}, {"Caf\xc3\xa9 X", "caf-x"},
               {"ABC123", "abc123"}};
  for (auto& c : cases) EXPECT_EQ(slug(c.in), c.want) << c.in;
}

TEST(Launch, FolderPicking) {
  vt::FakeHome h;
  std::string bin = h.dir / "bin";
  // the stand-in dialog answers with whatever the test put in a file; a cancel takes a
  // moment, as a person's does (a dialog that fails at once counts as none)
  vt::writeFile(bin + "/zenity",
                "#!/bin/sh\necho \"$@\" > \"$HOME/zenity-args\"\n[ -f \"$HOME/answer\" ] || { sleep 1.2; exit 1; }\n"
                "cat \"$HOME/answer\"\n", 0755);
  vt::ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
  std::string game = h.home() + "/Corvane Games/";
  vt::writeFile(game + "cv.exe", "");
  auto a = vt::makeApp(kManifest);
  vt::FakeInput in;
  a->attach(&in);
  EXPECT_EQ(a->s.st.game, "");

  // cancelled: nothing changes
  a->s.chooseGame();
  pump(*a, [&] { return vt::exists(h.home() + "/zenity-args") && !a->s.picking.dialogOpen(); });
  for (int i = 0; i < 20; i++) a->Update();
  EXPECT_EQ(a->s.st.game, "");
  EXPECT_EQ(a->s.msg, "");
  EXPECT_EQ(vt::readFile(h.home() + "/zenity-args"), "--file-selection --directory --title The folder Corvane is installed in\n");

  // a folder without the game: the message, nothing else
  vt::writeFile(h.home() + "/answer", h.home() + "\n");
  a->s.chooseGame();
  pump(*a, [&] { return !a->s.msg.empty() && !a->s.picking.dialogOpen(); });
  EXPECT_EQ(a->s.msg, "That folder has no cv.exe. Pick the one the game is installed in.");
  EXPECT_EQ(a->s.st.game, "");

  vt::writeFile(h.home() + "/answer", "  " + game + "\n");
  a->s.chooseGame();
  pump(*a, [&] { return !a->s.st.game.empty() && !a->s.picking.dialogOpen(); });
  EXPECT_EQ(a->s.st.game, h.home() + "/Corvane Games");
  EXPECT_EQ(a->s.found, "Chosen by you");
  EXPECT_EQ(a->s.msg, "");

  // a build root: launchers refreshed, the screen stays
  vt::writeFile(h.home() + "/elsewhere/corvane/Corvane (vessora).sh", "");
  vt::writeFile(h.home() + "/answer", h.home() + "/elsewhere");
  a->s.chooseRoot();
  pump(*a, [&] { return a->s.st.root == h.home() + "/elsewhere" && !a->s.picking.dialogOpen(); });
  EXPECT_EQ(a->s.launchers.size(), 1u);
  EXPECT_EQ(a->s.scr, startScreen);

  // a folder name that is not UTF-8 is refused, not kept changed
  std::string before = a->s.st.game;
  vt::writeFile(h.home() + "/answer", h.home() + "/Spiele \xff\xfe");
  a->s.chooseGame();
  pump(*a, [&] { return a->s.msg.find("cannot keep") != std::string::npos && !a->s.picking.dialogOpen(); });
  EXPECT_EQ(a->s.msg, "That folder's name holds characters the installer cannot keep. Rename it or pick another one.");
  EXPECT_EQ(a->s.st.game, before);

  // no dialog program at all: the installer's own folder screen, which lists in the
  // background and chooses as the dialog would
  a->s.msg.clear();
  a->s.st.game.clear();
  {
    vt::ScopedEnv none("PATH", h.dir / "empty");
    a->s.chooseGame();
  }
  ASSERT_EQ(a->s.scr, folderScreen);
  EXPECT_EQ(a->s.picking.folders().title, "The folder Corvane is installed in");
  a->s.apply(act::FolderOpen{h.home()});
  pump(*a, [&] { return a->s.picking.folders().listed; });
  ASSERT_EQ(a->s.picking.folders().listing.items.size(), 2u);  // "Corvane Games" and "elsewhere", by name
  EXPECT_EQ(a->s.picking.folders().listing.items[0].name, "Corvane Games");
  EXPECT_TRUE(a->s.picking.folders().listing.items[0].game);
  EXPECT_FALSE(a->s.picking.folders().listing.items[1].game);
  a->s.apply(act::FolderOpen{a->s.picking.folders().listing.items[0].path});
  pump(*a, [&] { return a->s.picking.folders().listed; });
  a->s.apply(act::FolderChoose{});
  EXPECT_EQ(a->s.scr, startScreen);
  EXPECT_EQ(a->s.st.game, h.home() + "/Corvane Games");
  a->s.flushSaves();
  EXPECT_NE(vt::readFile(a->s.stPath).find("Corvane Games"), std::string::npos);  // kept without a build

  EXPECT_EQ(trimPicked("D:\\Games\\X\\\r\n"), "D:\\Games\\X");
  EXPECT_EQ(trimPicked("\\"), "\\");
  EXPECT_EQ(trimPicked("/"), "/");
}
