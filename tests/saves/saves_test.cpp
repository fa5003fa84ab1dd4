// The player's kept files: which paths a manifest's "keep" names, an unpack that leaves
// them alone, the backups made before a build (and what stops one), and a restore.
// Threads: the build and the restore run on threads of their own.
#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>

#include "app/app.h"
#include "core/keep.h"
#include "core/paths.h"
#include "fetch/fetch.h"
#include "platform/files.h"
#include "saves/backup.h"
#include "server.h"
#include "session/view.h"
#include "ui/progress.h"
#include "util.h"

using namespace vessora;
namespace fs = std::filesystem;

namespace {

// name -> content of every file in a zip.
std::map<std::string, std::string> zipFiles(const std::string& path) {
  std::map<std::string, std::string> r;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return r;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      zip_fread(f, data.data(), data.size());
      zip_fclose(f);
    }
    r[st.name] = data;
  }
  zip_discard(z);
  return r;
}

const std::vector<std::string> kKeep{"saves/**", "config.ini", "mods/*.pak"};

}  // namespace

TEST(Keep, PatternsNameThePlayersPaths) {
  struct {
    std::string rel;
    bool kept, mayHold;
  } cases[] = {
      {"saves", true, true},           {"saves/slot1.sav", true, true}, {"saves/a/b/c.sav", true, true},
      {"config.ini", true, true},      {"config.ini.new", false, false}, {"mods/x.pak", true, true},
      {"mods/x.txt", false, false},    {"mods", false, true},           {"mods/sub/x.pak", false, false},
      {"bin/game", false, false},      {"savesx/a", false, false},      {"./saves/slot", true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(keptPath(kKeep, c.rel), c.kept);
    EXPECT_EQ(mayHoldKept(kKeep, c.rel), c.mayHold);
  }
  EXPECT_TRUE(keptPath({"**/*.sav"}, "deep/down/x.sav"));
  EXPECT_TRUE(keptPath({"**/*.sav"}, "x.sav"));
  EXPECT_FALSE(keptPath({}, "saves/x"));
  for (auto [p, ok] : {std::pair{"saves/**", true}, {"a/**/b", true}, {"", false}, {"/etc/passwd", false},
                       {"../x", false}, {"saves/../../x", false}, {"[ab", false}, {"C:/x", false}, {".", false}})
    EXPECT_EQ(keepProblem(p).empty(), ok) << p;
}

// A new revision that ships a kept file (a default config.ini): the player's stays, the
// archive's goes beside it, and again at the next unpack; where none stands it is placed.
TEST(Keep, AnArchivesKeptFileGoesBeside) {
  vt::TempDir d;
  std::string dest = d / "port", v1 = d / "v1.zip";
  vt::makeZip(v1, {{"top/config.ini", "defaults 1"}, {"top/saves/", ""}, {"top/saves/example.sav", "example"},
                   {"top/run.sh", "1"}});
  UnzipLimits l;
  l.keep = kKeep;
  ASSERT_FALSE(unzip(v1, dest, l));
  EXPECT_EQ(vt::readFile(dest + "/config.ini"), "defaults 1");  // nothing stood there: placed
  EXPECT_FALSE(vt::exists(dest + "/config.ini.new"));
  vt::writeFile(dest + "/config.ini", "the player's");
  vt::writeFile(dest + "/saves/slot1.sav", "progress");
  for (std::string rev : {"2", "3"}) {
    std::string v = d / ("v" + rev + ".zip");
    vt::makeZip(v, {{"top/config.ini", "defaults " + rev}, {"top/saves/example.sav", "example " + rev},
                    {"top/run.sh", rev}});
    ASSERT_FALSE(unzip(v, dest, l));
    EXPECT_EQ(vt::readFile(dest + "/config.ini"), "the player's");
    EXPECT_EQ(vt::readFile(dest + "/config.ini.new"), "defaults " + rev);
    EXPECT_EQ(vt::readFile(dest + "/saves/example.sav"), "example");  // unchanged by the player, still kept
    EXPECT_EQ(vt::readFile(dest + "/saves/example.sav.new"), "example " + rev);
    EXPECT_EQ(vt::readFile(dest + "/saves/slot1.sav"), "progress");
    EXPECT_EQ(vt::readFile(dest + "/run.sh"), rev);
  }
}

// A kept path that is a link (the player's saves in a synced folder, a settings file kept
// elsewhere): the link stays, nothing is written through it, and the rest unpacks.
TEST(Keep, AKeptLinkIsNeverWrittenThrough) {
  vt::TempDir d;
  std::string dest = d / "port", elsewhere = d / "cloud", zip = d / "v.zip";
  vt::writeFile(elsewhere + "/slot1.sav", "synced");
  vt::writeFile(d / "my.ini", "mine");
  fs::create_directories(dest);
  fs::create_directory_symlink(elsewhere, dest + "/saves");
  fs::create_symlink(d / "my.ini", dest + "/config.ini");
  vt::makeZip(zip, {{"top/saves/", ""}, {"top/saves/slot1.sav", "default"}, {"top/saves/new.sav", "default"},
                    {"top/config.ini", "defaults"}, {"top/run.sh", "run"}});
  UnzipLimits l;
  l.keep = kKeep;
  Error e = unzip(zip, dest, l);
  ASSERT_FALSE(e) << e.message();
  EXPECT_TRUE(fs::is_symlink(dest + "/saves"));
  EXPECT_TRUE(fs::is_symlink(dest + "/config.ini"));
  EXPECT_EQ(vt::listDir(elsewhere), std::vector<std::string>{"slot1.sav"});
  EXPECT_EQ(vt::readFile(elsewhere + "/slot1.sav"), "synced");
  EXPECT_EQ(vt::readFile(d / "my.ini"), "mine");
  EXPECT_EQ(vt::readFile(dest + "/config.ini.new"), "defaults");
  EXPECT_EQ(vt::readFile(dest + "/run.sh"), "run");
  // Without keep the same link is the archive's to replace, never to write through.
  std::string plain = d / "plain";
  fs::create_directories(plain);
  fs::create_symlink(d / "my.ini", plain + "/config.ini");
  ASSERT_FALSE(unzip(zip, plain + "/x"));
}

// A kept file an earlier revision placed and the next one no longer has stays, though it
// is still exactly as placed; a file that is not kept goes as before.
TEST(Keep, WhatARevisionDropsStaysWhenKept) {
  vt::TempDir d;
  std::string dest = d / "port", v1 = d / "v1.zip", v2 = d / "v2.zip";
  vt::makeZip(v1, {{"top/config.ini", "defaults"}, {"top/saves/", ""}, {"top/saves/first.sav", "s"},
                   {"top/mods/base.pak", "pak"}, {"top/old.txt", "old"}});
  vt::makeZip(v2, {{"top/run.sh", "2"}});
  UnzipLimits l;
  l.keep = kKeep;
  ASSERT_FALSE(unzip(v1, dest, l));
  ASSERT_FALSE(unzip(v2, dest, l));
  EXPECT_EQ(vt::readFile(dest + "/config.ini"), "defaults");
  EXPECT_EQ(vt::readFile(dest + "/saves/first.sav"), "s");
  EXPECT_EQ(vt::readFile(dest + "/mods/base.pak"), "pak");
  EXPECT_FALSE(vt::exists(dest + "/old.txt"));
}

// A backup holds the kept files and nothing else (no link, nothing unkept), each whole.
TEST(Backup, HoldsTheKeptFilesOnly) {
  vt::TempDir d;
  std::string dir = d / "port", folder = d / "data/port/backups";
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>((i * 7919) >> 5);
  vt::writeFile(dir + "/saves/slot1.sav", "one");
  vt::writeFile(dir + "/saves/deep/er/slot2.sav", big);
  vt::writeFile(dir + "/saves/shot.png", "not really a png");
  vt::writeFile(dir + "/config.ini", "cfg");
  vt::writeFile(dir + "/mods/a.pak", "a");
  vt::writeFile(dir + "/mods/a.txt", "not kept");
  vt::writeFile(dir + "/bin/game", "not kept");
  vt::writeFile(d / "secret", "outside");
  fs::create_symlink(d / "secret", dir + "/saves/link.sav");
  fs::create_directory_symlink(d.path, dir + "/saves/linkdir");
  auto saved = backUp(dir, kKeep, folder, "port", 1700000000);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->files, 5u);
  EXPECT_EQ(dirName(saved->zip), folder);
  EXPECT_TRUE(baseName(saved->zip).starts_with("port-")) << saved->zip;
  std::map<std::string, std::string> want{{"config.ini", "cfg"}, {"mods/a.pak", "a"}, {"saves/deep/er/slot2.sav", big},
                                          {"saves/shot.png", "not really a png"}, {"saves/slot1.sav", "one"}};
  EXPECT_EQ(zipFiles(saved->zip), want);
  EXPECT_EQ(vt::listDir(folder).size(), 1u);  // no temporary file left
  auto list = listBackups(folder, "port");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].files, 5u);
  EXPECT_EQ(list[0].time, 1700000000);
  EXPECT_EQ(list[0].bytes, factsAt(saved->zip).size);
  // Nothing kept: nothing written.
  auto none = backUp(d / "empty", kKeep, d / "none", "port", 1700000000);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->zip, "");
  EXPECT_FALSE(vt::exists(d / "none"));
}

// The newest ten stay, the oldest go, one named to be spared stays whatever its age; two
// in one second get two names; files that are not backups are not touched.
TEST(Backup, KeepsTheNewestTen) {
  vt::TempDir d;
  std::string dir = d / "port", folder = d / "backups";
  vt::writeFile(dir + "/config.ini", "cfg");
  vt::writeFile(folder + "/notes.txt", "the player's own");
  std::vector<std::string> made;
  for (int i = 0; i < 12; i++) {
    auto s = backUp(dir, kKeep, folder, "port", 1700000000 + i * 3600);
    ASSERT_TRUE(s);
    made.push_back(s->zip);
  }
  auto list = listBackups(folder, "port");
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front().path, made[11]);
  EXPECT_EQ(list.back().path, made[2]);
  EXPECT_FALSE(vt::exists(made[0]));
  EXPECT_FALSE(vt::exists(made[1]));
  EXPECT_TRUE(vt::exists(folder + "/notes.txt"));
  auto again = backUp(dir, kKeep, folder, "port", 1700000000 + 11 * 3600, 10, made[2]);
  ASSERT_TRUE(again);
  EXPECT_NE(again->zip, made[11]);
  EXPECT_TRUE(vt::exists(made[2]));
  EXPECT_FALSE(vt::exists(made[3]));
  EXPECT_EQ(listBackups(folder, "port").front().path, again->zip);
}

// The folder is the player's too: zips of their own, whatever their names, are neither
// pruned nor listed; one made before backups were marked is listed but never pruned.
TEST(Backup, PrunesAndListsOnlyThePortsOwn) {
  vt::TempDir d;
  std::string dir = d / "port", folder = d / "backups";
  vt::writeFile(dir + "/config.ini", "cfg");
  std::string theirs[] = {"my-world-20240101-120000.zip", "Screenshots-20231224-093000.zip",
                          "port-20200101-120000-2.zip.bak", "other-20200101-120000.zip"};
  fs::create_directories(folder);
  for (auto& f : theirs) vt::makeZip(folder + "/" + f, {{"config.ini", "the player's"}});
  // Named as this port's, marked as another port's.
  auto foreign = backUp(dir, kKeep, d / "elsewhere", "port2", 1500000000);
  ASSERT_TRUE(foreign);
  fs::copy_file(foreign->zip, folder + "/port-20200101-120000.zip");
  vt::makeZip(folder + "/port-20200102-120000.zip", {{"config.ini", "an old backup"}});  // unmarked
  for (int i = 0; i < 12; i++) ASSERT_TRUE(backUp(dir, kKeep, folder, "port", 1700000000 + i * 3600));
  for (auto& f : theirs) EXPECT_TRUE(vt::exists(folder + "/" + f)) << f;
  EXPECT_TRUE(vt::exists(folder + "/port-20200101-120000.zip"));
  EXPECT_TRUE(vt::exists(folder + "/port-20200102-120000.zip"));
  auto list = listBackups(folder, "port");
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list.back().path, folder + "/port-20200102-120000.zip");
  EXPECT_EQ(list.back().files, 1u);
  for (auto& b : list) EXPECT_TRUE(baseName(b.path).starts_with("port-2")) << b.path;
}

// Every file a backup holds comes back as it was on this system: names with ':', '\', a
// control character or bytes that are not UTF-8 (none of which stops the backup), and
// each file's mode.
TEST(Backup, EveryNameAndModeComesBack) {
  if (windows) GTEST_SKIP() << "names and modes of a POSIX file system";
  vt::TempDir d;
  std::string dir = d / "port", folder = d / "backups";
  struct {
    std::string name;
    unsigned mode;
  } files[] = {{"quick 12:30.sav", 0644}, {"back\\slash.sav", 0600}, {"bad\xff\xfe.sav", 0640},
               {"tab\tand\x01.sav", 0644}, {"run.sh", 0755},        {"caf\xc3\xa9/ro.sav", 0444}};
  for (auto& f : files) {
    vt::writeFile(dir + "/saves/" + f.name, "saved " + f.name);
    fs::permissions(dir + "/saves/" + f.name, static_cast<fs::perms>(f.mode));
  }
  auto saved = backUp(dir, kKeep, folder, "port", 1700000000);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->files, 6u);
  for (auto& f : files) {
    fs::permissions(dir + "/saves/" + f.name, fs::perms::owner_read | fs::perms::owner_write);
    vt::writeFile(dir + "/saves/" + f.name, "newer");
  }
  auto put = restoreBackup(saved->zip, dir, kKeep);
  ASSERT_TRUE(put) << put.error().message();
  EXPECT_EQ(put->files, 6u);
  EXPECT_TRUE(put->skipped.empty());
  for (auto& f : files) {
    SCOPED_TRACE(printable(f.name));
    EXPECT_EQ(vt::readFile(dir + "/saves/" + f.name), "saved " + f.name);
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir + "/saves/" + f.name).permissions()) & 0777u, f.mode);
  }
  EXPECT_EQ(restoredText(*put, 1700000000), "Restored 6 files from " + backupWhen(1700000000) + ".");
}

// The walk and the matching of a backup stay quick for patterns of many "**", and a
// cancel stops a backup with nothing left behind.
TEST(Backup, ManyStarsStayQuickAndACancelStops) {
  std::vector<std::string> keep{"**/**/**/**/**/**/**/**/**/**/x/*.sav"};
  std::string deep;
  for (int i = 0; i < 30; i++) deep += "d/";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(keptPath(keep, deep + "y.sav"));
  EXPECT_TRUE(keptPath(keep, deep + "x/y.sav"));
  EXPECT_TRUE(mayHoldKept(keep, deep));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  vt::TempDir d;
  std::string dir = d / "port", folder = d / "backups";
  vt::writeFile(dir + "/saves/a.sav", "a");
  std::atomic<bool> cancel{true};
  auto saved = backUp(dir, kKeep, folder, "port", 1700000000, 10, {}, &cancel);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(vt::exists(folder) && !vt::listDir(folder).empty());
}

// A restore puts back only kept paths, makes folders that are missing, and writes neither
// through a link nor over a folder; what the zip holds besides is left out.
TEST(Backup, RestorePutsBackKeptPathsOnly) {
  vt::TempDir d;
  std::string dir = d / "port", zip = d / "b.zip";
  vt::makeZip(zip, {{"saves/slot1.sav", "old progress"}, {"saves/gone/slot2.sav", "two"}, {"config.ini", "old cfg"},
                    {"bin/game", "not kept"}, {"saves/../../escape", "x"}, {"mods/linked/x.pak", "no"},
                    {"mods/dir.pak", "no"}});
  vt::writeFile(dir + "/saves/slot1.sav", "new progress");
  vt::writeFile(dir + "/bin/game", "the build's");
  vt::writeFile(d / "elsewhere/x.pak", "the player's elsewhere");
  fs::create_directories(dir + "/mods/dir.pak");
  fs::create_directory_symlink(d / "elsewhere", dir + "/mods/linked");
  std::vector<std::string> keep{"saves/**", "config.ini", "mods/**"};
  auto n = restoreBackup(zip, dir, keep);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(n->files, 3u);
  // What was left out is named, each as stored.
  EXPECT_EQ(n->skipped, (std::vector<std::string>{"bin/game", "saves/../../escape", "mods/linked/x.pak", "mods/dir.pak"}));
  EXPECT_EQ(restoredText(*n, 1700000000), "Restored 3 files from " + backupWhen(1700000000) +
                                              ". Not restored: \u201cbin/game\u201d, \u201csaves/../../escape\u201d, "
                                              "\u201cmods/linked/x.pak\u201d and 1 more.");
  EXPECT_EQ(vt::readFile(dir + "/saves/slot1.sav"), "old progress");
  EXPECT_EQ(vt::readFile(dir + "/saves/gone/slot2.sav"), "two");
  EXPECT_EQ(vt::readFile(dir + "/config.ini"), "old cfg");
  EXPECT_EQ(vt::readFile(dir + "/bin/game"), "the build's");
  EXPECT_EQ(vt::readFile(d / "elsewhere/x.pak"), "the player's elsewhere");
  EXPECT_TRUE(fs::is_directory(dir + "/mods/dir.pak"));
  EXPECT_FALSE(vt::exists(d / "escape"));
  for (auto& f : vt::listDir(dir + "/saves")) EXPECT_FALSE(f.starts_with(".vessora-restore")) << f;
}

namespace {

// A port with kept files, built from a server on loopback.
struct KeepEnv {
  vt::FakeHome h;
  vt::Server s;
  vt::TempDir zips;
  std::unique_ptr<App> a;
  std::string game;
  explicit KeepEnv(const std::string& archiveConfig) {
    game = h.home() + "/Games/G";
    vt::writeFile(game + "/g.exe", "");
    vt::makeZip(zips / "port.zip", {{"port-x/setup.sh", "mkdir -p saves; echo ran >> ran.txt; printf '#!/bin/sh\\n' > 'Port (vessora).sh'", 0100755},
                                    {"port-x/config.ini", archiveConfig}});
    std::string body = vt::readFile(zips / "port.zip");
    s.srv.Get("/o/port/archive/.zip", [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "application/zip"); });
    s.start();
    ::setenv("VESSORA_ARCHIVE_BASE", s.base().c_str(), 1);
    vt::writeFile(h.cfg() + "/vessora-launcher/port.json", "{\"game\": \"" + game + "\"}");
    a = vt::makeApp(R"({"title":"Port","repo":"o/port","game":{"name":"G","files":["g.exe"]},
      "setup":{"default":["sh","setup.sh"]},"play":"Port*","keep":["saves/**","config.ini"]})");
  }
  ~KeepEnv() {
    a.reset();
    ::unsetenv("VESSORA_ARCHIVE_BASE");
  }
  bool buildToEnd() {
    vt::build(a->s);
    return vt::waitFor([&] { a->Update(); return a->s.scr != workScreen; }, 30);
  }
  std::string dir() { return h.home() + "/vessora/port"; }
  std::string backups() { return a->s.backupDir(); }
};

}  // namespace

// Before a rebuild the kept files are saved and the log says where; the rebuild keeps them.
TEST(Backup, ARebuildSavesTheKeptFilesFirst) {
  KeepEnv e("defaults");
  ASSERT_TRUE(e.buildToEnd());
  ASSERT_EQ(e.a->s.scr, doneScreen);
  EXPECT_EQ(vt::readFile(e.a->s.logPath()).find("of yours"), std::string::npos);  // nothing of the player's yet
  vt::writeFile(e.dir() + "/saves/slot1.sav", "progress");
  vt::writeFile(e.dir() + "/config.ini", "volume=3");
  ASSERT_TRUE(e.buildToEnd());
  ASSERT_EQ(e.a->s.scr, doneScreen);
  auto list = listBackups(e.backups(), "port");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].path.starts_with(std::string(std::getenv("XDG_DATA_HOME")) + "/vessora/port/backups/")) << list[0].path;
  std::string log = vt::readFile(e.a->s.logPath());
  EXPECT_NE(log.find("Saved 2 files of yours to " + list[0].path + "\n"), std::string::npos) << log;
  EXPECT_EQ(zipFiles(list[0].path), (std::map<std::string, std::string>{{"config.ini", "volume=3"}, {"saves/slot1.sav", "progress"}}));
  EXPECT_EQ(vt::readFile(e.dir() + "/config.ini"), "volume=3");
  EXPECT_EQ(vt::readFile(e.dir() + "/config.ini.new"), "defaults");
}

// A backup that cannot be made stops the build before anything changes: no download is
// unpacked and the setup does not run.
TEST(Backup, NoBackupNoBuild) {
  KeepEnv e("defaults v2");
  vt::writeFile(e.dir() + "/saves/slot1.sav", "progress");
  vt::writeFile(e.dir() + "/setup.sh", "the old revision's");
  // A file where the backups' folder goes: no folder can be made there, whoever runs this.
  vt::writeFile(e.backups(), "in the way");
  ASSERT_TRUE(e.buildToEnd());
  EXPECT_EQ(e.a->s.scr, failScreen);
  EXPECT_TRUE(e.a->s.view().reason.starts_with("Your saves could not be backed up, so nothing was changed: "))
      << e.a->s.view().reason;
  EXPECT_EQ(vt::readFile(e.dir() + "/setup.sh"), "the old revision's");
  EXPECT_FALSE(vt::exists(e.dir() + "/ran.txt"));
  EXPECT_FALSE(vt::exists(e.dir() + "/config.ini"));
  EXPECT_EQ(vt::readFile(e.backups()), "in the way");
}

// "Your saves…" lists the backups; Restore saves the present files first, then puts the
// backup's back; Back returns to the screen it came from.
TEST(Backup, RestoreFromTheSavesScreen) {
  KeepEnv e("defaults");
  vt::writeFile(e.dir() + "/saves/slot1.sav", "before");
  ASSERT_TRUE(e.buildToEnd());
  ASSERT_EQ(e.a->s.scr, doneScreen);
  vt::writeFile(e.dir() + "/saves/slot1.sav", "after");
  vt::writeFile(e.dir() + "/saves/slot2.sav", "new");
  Session& s = e.a->s;
  s.apply(act::ShowSaves{});
  EXPECT_EQ(s.scr, savesScreen);
  ASSERT_TRUE(vt::waitFor([&] { e.a->Update(); return s.saves.isListed(); }, 10));
  ASSERT_EQ(s.saves.backups().size(), 1u);
  auto model = std::get<SavesModel>(frameOf(s).screen);
  ASSERT_EQ(model.rows.size(), 1u);
  EXPECT_EQ(model.rows[0].what, "1 file, " + sizeText(static_cast<double>(s.saves.backups()[0].bytes)));
  s.apply(act::Restore{0});
  EXPECT_TRUE(std::get<SavesModel>(frameOf(s).screen).busy);
  ASSERT_TRUE(vt::waitFor([&] { e.a->Update(); return !s.saves.restoring(); }, 20));
  EXPECT_EQ(s.msg, "Restored 1 file from " + backupWhen(s.saves.backups().back().time) + ".");
  EXPECT_EQ(vt::readFile(e.dir() + "/saves/slot1.sav"), "before");
  EXPECT_EQ(vt::readFile(e.dir() + "/saves/slot2.sav"), "new");  // not in the backup: left as it is
  ASSERT_TRUE(vt::waitFor([&] { e.a->Update(); return s.saves.backups().size() == 2; }, 10));
  EXPECT_EQ(zipFiles(s.saves.backups()[0].path),
            (std::map<std::string, std::string>{{"config.ini", "defaults"}, {"saves/slot1.sav", "after"}, {"saves/slot2.sav", "new"}}));
  EXPECT_TRUE(std::holds_alternative<act::Back>(backOf(s)));
  s.apply(backOf(s));
  EXPECT_EQ(s.scr, doneScreen);
}
