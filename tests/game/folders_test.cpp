// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>

#include "game/folders.h"
#include "core/paths.h"
#include "util.h"

using namespace vessora;
namespace fs = std::filesystem;

namespace {
bool hasGame(const std::string& dir) { return vt::exists(dir + "/g.exe"); }
}  // namespace

TEST(Folders, ListsFoldersByNameWithTheGameMarked) {
  vt::TempDir t;
  // The hidden folder and the plain file f.txt must not come back, while a link to a folder is
  // listed like a folder. The name starting with a two-byte letter sorts after the ASCII ones.
  for (auto d : {"b", "A", ".hidden", "c game", "Ä long name that goes on and on"}) fs::create_directories(t / d);
  vt::writeFile(t / "c game/g.exe", "");
  vt::writeFile(t / "f.txt", "");
  fs::create_directory_symlink(t / "b", t / "link to b");
  auto l = listFolder(t.path, hasGame);
  EXPECT_EQ(l.path, t.path);
  EXPECT_EQ(l.error, "");
  std::vector<FolderItem> want{{"A", t / "A", false},
                               {"b", t / "b", false},
                               {"c game", t / "c game", true},
                               {"link to b", t / "link to b", false},
                               {"\xc3\x84 long name that goes on and on", t / "\xc3\x84 long name that goes on and on", false}};
  EXPECT_EQ(l.items, want);
  auto missing = listFolder(t / "gone", hasGame);
  EXPECT_TRUE(missing.items.empty());
  EXPECT_NE(missing.error, "");
  auto file = listFolder(t / "f.txt", hasGame);
  EXPECT_NE(file.error, "");
}

TEST(Folders, ParentsAndStartingPlaces) {
  // A trailing slash does not count as a level, and the root answers with an empty string, which
  // ends a walk upwards.
  const std::pair<const char*, const char*> ups[] = {{"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"}, {"/", ""}};
  for (auto& [dir, up] : ups) EXPECT_EQ(parentFolder(dir), up) << dir;

  vt::TempDir t;
  std::string home = t / "home", lib = t / "lib", bare = t / "bare";
  fs::create_directories(home);
  fs::create_directories(lib + "/steamapps/common");
  fs::create_directories(bare);  // a library without games yet
  fs::create_directory_symlink(home, t / "home-link");
  // Three candidates drop out: home-link leads to the folder already listed as Home, no-such-drive
  // does not exist, and bare has no steamapps/common.
  auto got = startPlaces(home, {"/", t / "home-link", t / "no-such-drive", t.path}, {lib, bare});
  std::vector<StartPlace> want{{"Home", home}, {"/", "/"}, {baseName(t.path), t.path}, {"Steam games", lib + "/steamapps/common"}};
  EXPECT_EQ(got, want);
}

TEST(Folders, ListerHandsOnOnlyTheNewestRequest) {
  vt::TempDir t;
  fs::create_directories(t / "slow/x");
  fs::create_directories(t / "fast/y");
  // Declared ahead of the lister, so that they outlive it: its callbacks use all four by reference
  // until its threads are joined.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<Listing> got;
  {
    Lister lister(
        [&](const std::string& dir) {
          // The first place's test waits until the second has been asked for.
          std::unique_lock l(mu);
          // Waiting on cv gives up mu, so the check for fast/y and the handing over of its listing
          // can take the lock while the slow one is stuck here.
          if (dir.find("/slow/") != std::string::npos) cv.wait(l, [&] { return release; });
          return false;
        },
        [] { return std::vector<StartPlace>{}; },
        [&](Listing l) {
          std::lock_guard g(mu);
          got.push_back(std::move(l));
          cv.notify_all();
        });
    lister.list(t / "slow");
    lister.list(t / "fast");
    {
      std::unique_lock l(mu);
      ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return !got.empty(); }));
      // Set only once a listing has arrived, so the slow request finishes last and would show up
      // as a second entry if it were handed on.
      release = true;
      cv.notify_all();
    }
  }  // the lister joins its threads here
  // No lock is needed from here on, since the threads that wrote to got have ended.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, t / "fast");
  ASSERT_EQ(got[0].items.size(), 1u);
  EXPECT_EQ(got[0].items[0].name, "y");
}

// A large folder is listed whole and in order: the folder wanted may be any of them.
TEST(Folders, EveryFolderOfALargeOneListedInOrder) {
  // In memory where there is such a place: a disk under load takes seconds to remove them.
  std::error_code ec;
  // Has to come before the TempDir that is to be made there. Passing ec makes a failed look at
  // /dev/shm count as no instead of throwing.
  vt::ScopedEnv tmp("TMPDIR", fs::is_directory("/dev/shm", ec) ? "/dev/shm" : fs::temp_directory_path().string());
  vt::TempDir t;
  const int n = 5000;
  char name[16];
  // Made from the highest number down, so that a listing in order of creation would fail.
  for (int i = n - 1; i >= 0; i--) {
    // The case alternates to tell the orders apart: by bytes every F name would precede every f
    // name, while here F00001 must fall between f00000 and f00002.
    std::snprintf(name, sizeof name, i % 2 ? "F%05d" : "f%05d", i);
    fs::create_directory(t / name);
  }
  vt::writeFile(t / "f00002/g.exe", "");
  auto l = listFolder(t.path, hasGame);
  ASSERT_EQ(l.items.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    std::snprintf(name, sizeof name, i % 2 ? "F%05d" : "f%05d", i);
    ASSERT_EQ(l.items[static_cast<size_t>(i)].name, name);
    ASSERT_EQ(l.items[static_cast<size_t>(i)].game, i == 2);
  }
}
