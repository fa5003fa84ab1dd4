// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "game/gamecopy.h"
#include "core/paths.h"
#include "data/state.h"
#include "util.h"

using namespace vessora;

namespace {

// sha256sum's answer: the reference the installer's hash must agree with.
std::string sha256sum(const std::string& path) {
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[65] = {};
  size_t n = p ? fread(buf, 1, 64, p) : 0;
  if (p) pclose(p);
  return std::string(buf, n);
}

std::string demoGame() { return std::string(VESSORA_SOURCE_DIR) + "/demo/game"; }

Manifest withVersions(const std::string& versions) {
  auto m = parseManifest(R"({"title":"Demo","repo":"o/demo","game":{"name":"Demo Quest","files":["demoquest.exe"]},
    "setup":{"default":["sh","s.sh","{game}"]},"play":"D*","versions":)" + versions + "}");
  if (!m) throw std::runtime_error(m.error().message());
  return *m;
}

CopyCheck::Seen finish(CopyCheck& c) {
  EXPECT_TRUE(vt::waitFor([&] { return c.seen().done; }, 30));
  return c.seen();
}

}  // namespace

TEST(GameCopy, VersionsByTheDemoGamesHash) {
  std::string exe = demoGame() + "/demoquest.exe";
  std::string sum = sha256sum(exe);
  ASSERT_EQ(sum.size(), 64u);
  auto h = hashFile(exe, nullptr);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, sum);
  std::string other(64, '0');
  struct {
    std::string name, versions, version, problem, warning;
  } cases[] = {
      {"taken", R"([{"file":"demoquest.exe","sha256":")" + other + R"(","name":"Demo Quest 0.9","ok":false},
                   {"file":"demoquest.exe","sha256":")" + sum + R"(","name":"Demo Quest 1.0","ok":true}])",
       "Demo Quest 1.0", "", ""},
      {"refused", R"([{"file":"demoquest.exe","sha256":")" + sum + R"(","name":"Demo Quest 1.0","ok":false},
                     {"file":"demoquest.exe","sha256":")" + other + R"(","name":"Demo Quest 1.2","ok":true},
                     {"file":"data\\level1.pak","sha256":")" + other + R"(","name":"Demo Quest 1.3","ok":true}])",
       "Demo Quest 1.0", "This copy is version Demo Quest 1.0; the port needs Demo Quest 1.2 or Demo Quest 1.3. Update the game, then choose it again.", ""},
      {"unknown", R"([{"file":"demoquest.exe","sha256":")" + other + R"(","name":"Demo Quest 1.2","ok":true}])", "", "",
       "This copy's version is unknown to this port; the build may fail."},
      {"file missing", R"([{"file":"nothere.bin","sha256":")" + sum + R"(","name":"Demo Quest 1.2","ok":true}])", "", "",
       "This copy's version is unknown to this port; the build may fail."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopyCheck check(withVersions(c.versions), demoGame(), {});
    auto seen = finish(check);
    EXPECT_EQ(seen.verdict.version, c.version);
    EXPECT_EQ(seen.verdict.problem, c.problem);
    EXPECT_EQ(seen.verdict.warning, c.warning);
    EXPECT_EQ(seen.frac, 1);
  }
  EXPECT_EQ(copyHeadline("Demo Quest 1.0", "Found in your Steam library"), "Demo Quest 1.0, Steam");
  EXPECT_EQ(copyHeadline("", "Found in your Steam library"), "Found in your Steam library");
}

// A copy is read once: its stamps (size, time, hash) come back from the state file, and
// only a file that changed is read again.
TEST(GameCopy, HashedOnceThenRemembered) {
  vt::TempDir d;
  std::string f = d / "game.pak";
  vt::writeFile(f, std::string(3 << 20, 'x'));
  std::string sum = sha256sum(f);
  auto m = withVersions(R"([{"file":"game.pak","sha256":")" + sum + R"(","name":"G 1.0","ok":true}])");
  CopyCheck first(m, d.path, {});
  auto seen = finish(first);
  EXPECT_EQ(seen.verdict.version, "G 1.0");
  ASSERT_EQ(seen.stamps.size(), 1u);
  EXPECT_EQ(seen.stamps.at(f).sha256, sum);
  EXPECT_EQ(seen.stamps.at(f).size, 3u << 20);

  // Through the state file's bytes and back.
  State st;
  st.hashes = seen.stamps;
  State back;
  parseState(stateJSON(st), back);
  EXPECT_EQ(back.hashes, seen.stamps);
  State none;
  EXPECT_EQ(stateJSON(none).find("hashes"), std::string::npos);  // the file of a port without versions stays as it was

  // A remembered hash is believed while size and time match: this one says "another
  // version", which only a file left unread can give.
  Stamps known = seen.stamps;
  known[f].sha256 = std::string(64, 'e');
  CopyCheck second(m, d.path, known);
  EXPECT_EQ(finish(second).verdict.version, "");

  // The file changes (same size, another time): it is read again.
  std::filesystem::last_write_time(pathOf(f), std::filesystem::last_write_time(pathOf(f)) + std::chrono::seconds(5));
  CopyCheck third(m, d.path, known);
  EXPECT_EQ(finish(third).verdict.version, "G 1.0");
  EXPECT_NE(copyKey(m, d.path), first.key());
}
