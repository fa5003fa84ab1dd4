#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "data/state.h"
#include "util.h"

using namespace vessora;

TEST(State, SaveWritesTheExactLayout) {
  State st{"C:\\Users\\me\\vessora", "/games/x \"y\"", "abc", std::nullopt};
  EXPECT_EQ(stateJSON(st),
            "{\n  \"root\": \"C:\\\\Users\\\\me\\\\vessora\",\n  \"game\": \"/games/x \\\"y\\\"\",\n"
            "  \"built\": \"abc\",\n  \"picked\": null\n}");
  st.picked = std::vector<std::string>{};
  EXPECT_EQ(stateJSON(st).substr(stateJSON(st).find("\"picked\"")), "\"picked\": []\n}");
  st.picked = std::vector<std::string>{"a", "b"};
  EXPECT_EQ(stateJSON(st).substr(stateJSON(st).find("\"picked\"")), "\"picked\": [\n    \"a\",\n    \"b\"\n  ]\n}");
}

// The folders on the way to the state file are made 0755 less the umask, the mode every
// folder of ours has; an umask of 0 tells that apart from the default 0777.
TEST(State, SaveMakesItsFolders0755) {
  vt::TempDir d;
  struct Umask {
    mode_t old = ::umask(0);
    ~Umask() { ::umask(old); }
  } anyMode;
  ASSERT_FALSE(saveState(d / "config/vessora-launcher/port.json", State{"/r", "/g", "", std::nullopt}));
  for (std::string dir : {"config", "config/vessora-launcher"}) {
    struct stat st;
    ASSERT_EQ(::stat((d / dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
}

TEST(State, ReadingAppliesKeysOneByOne) {
  vt::TempDir d;
  struct Case {
    std::string file;
    State want;
  } cases[] = {
      {"{\"root\": \"/r\", \"game\": \"/g\", \"built\": \"c1\", \"picked\": [\"x\"]}", {"/r", "/g", "c1", std::vector<std::string>{"x"}}},
      // empty string replaces; missing keys keep defaults; unknown keys ignored
      {"{\"root\": \"\", \"other\": 5}", {"", "dg", "db", std::vector<std::string>{"dp"}}},
      // wrong types are skipped, the rest applies
      {"{\"root\": 5, \"game\": \"/g\", \"picked\": \"x\"}", {"dr", "/g", "db", std::vector<std::string>{"dp"}}},
      {"{\"picked\": null}", {"dr", "dg", "db", std::nullopt}},
      {"{\"picked\": [1, \"a\"]}", {"dr", "dg", "db", std::vector<std::string>{"dp"}}},
      // not JSON, not an object, trailing text: nothing changes
      {"{\"root\": \"/r\"", {"dr", "dg", "db", std::vector<std::string>{"dp"}}},
      {"[1,2]", {"dr", "dg", "db", std::vector<std::string>{"dp"}}},
      {"{\"root\": \"/r\"} x", {"dr", "dg", "db", std::vector<std::string>{"dp"}}},
  };
  for (auto& c : cases) {
    vt::writeFile(d / "s.json", c.file);
    State st{"dr", "dg", "db", std::vector<std::string>{"dp"}};
    readState(d / "s.json", st);
    EXPECT_EQ(st.root, c.want.root) << c.file;
    EXPECT_EQ(st.game, c.want.game) << c.file;
    EXPECT_EQ(st.built, c.want.built) << c.file;
    EXPECT_EQ(st.picked, c.want.picked) << c.file;
  }
  State st{"dr", "", "", std::nullopt};
  readState(d / "missing.json", st);
  EXPECT_EQ(st.root, "dr");
}

TEST(State, SaveRoundTripsAndReplacesAtomically) {
  vt::TempDir d;
  std::string p = d / "cfg/vessora-launcher/port.json";
  State st{"/r", "/g", "", std::vector<std::string>{}};
  ASSERT_FALSE(saveState(p, st));
  State back{"x", "x", "x", std::nullopt};
  readState(p, back);
  EXPECT_EQ(back.root, "/r");
  ASSERT_TRUE(back.picked.has_value());
  EXPECT_TRUE(back.picked->empty());
  struct stat sb;
  ASSERT_EQ(::stat(p.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
  // no temporary file is left beside it
  EXPECT_EQ(vt::listDir(d / "cfg/vessora-launcher"), std::vector<std::string>{"port.json"});
  // a folder name that is not UTF-8 is never written changed: it is left out (and its
  // file stamps), and everything else is kept
  State bad = st;
  bad.game = "/home/j\xe9r\xf4me/Games";
  bad.picked = std::vector<std::string>{"hd"};
  bad.hashes = {{bad.game + "/g.exe", FileStamp{1, 2, "ab"}}, {"/g/g.exe", FileStamp{3, 4, "cd"}}};
  EXPECT_FALSE(saveState(p, bad));
  State back2;
  readState(p, back2);
  EXPECT_EQ(back2.game, "");
  EXPECT_EQ(back2.root, "/r");
  EXPECT_EQ(back2.picked, std::vector<std::string>{"hd"});
  EXPECT_EQ(back2.hashes, (Stamps{{"/g/g.exe", FileStamp{3, 4, "cd"}}}));
  EXPECT_EQ(vt::readFile(p).find("\xef\xbf\xbd"), std::string::npos);
  // an unwritable folder: the old file stays whole. Root writes anywhere, so a read-only
  // mount of the folder stands in for the permission there.
  st.root = "/changed";
  std::string dir = d / "cfg/vessora-launcher";
  if (::geteuid() != 0) {
    ::chmod(dir.c_str(), 0555);
    EXPECT_TRUE(saveState(p, st));
    ::chmod(dir.c_str(), 0755);
  } else {
    auto verdict = vt::inPrivateMounts([&] {
      if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return false;
      return static_cast<bool>(saveState(p, st));
    });
    ASSERT_TRUE(verdict.has_value()) << "no mount namespace here: the read-only case cannot run as root";
    EXPECT_TRUE(*verdict);
  }
  EXPECT_NE(vt::readFile(p).find("\"/r\""), std::string::npos);
  EXPECT_EQ(vt::listDir(dir), std::vector<std::string>{"port.json"});
}

TEST(State, FilesThatAreNotOursAreLeftAlone) {
  vt::TempDir d;
  State defaults{"dr", "dg", "db", std::nullopt};
  // Far larger than any state file, and nested: parsing it would take gigabytes.
  std::string huge(maxStateBytes + 1, '[');
  vt::writeFile(d / "huge.json", huge);
  State st = defaults;
  readState(d / "huge.json", st);
  EXPECT_EQ(st.root, "dr");
  EXPECT_EQ(vt::readFile(d / "huge.json"), huge);  // left as it is
  // Just under the bound is still read.
  std::string padded = "{\"root\": \"/r\"}" + std::string(maxStateBytes - 14, ' ');
  ASSERT_EQ(padded.size(), maxStateBytes);
  vt::writeFile(d / "padded.json", padded);
  readState(d / "padded.json", st);
  EXPECT_EQ(st.root, "/r");
  // A pipe at the path: read at once as nothing, never waited on. Should the read wait,
  // a writer that comes and goes lets it end, so the test fails instead of hanging.
  std::string fifo = d / "pipe.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::atomic<bool> done{false};
  State piped = defaults;
  std::thread reader([&] {
    readState(fifo, piped);
    done = true;
  });
  bool quick = vt::waitFor([&] { return done.load(); }, 5);
  if (!quick) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  reader.join();
  EXPECT_TRUE(quick) << "reading a pipe as the state file waited for a writer";
  EXPECT_EQ(piped.root, "dr");
}
