/*
 * Checks how the installer's saved choices become JSON text, are read back and are replaced on
 * disk. readState lays a file over a State the caller has already filled, so whatever the file
 * does not validly give keeps its earlier value. In picked, null, an empty list and a filled list
 * are three different values, and they stay apart in the text and on reading.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "state.h"
#include "util.h"

using namespace vessora;

TEST(State, SaveWritesTheExactLayout) {
  State st{"C:\\Users\\me\\vessora", "/games/x \"y\"", "abc", std::nullopt};
  EXPECT_EQ(stateJSON(st),
            "{\n  \"root\": \"C:\\\\Users\\\\me\\\\vessora\",\n  \"game\": \"/games/x \\\"y\\\"\",\n"
            "  \"built\": \"abc\",\n  \"picked\": null\n}");
  st.picked = std::vector<std::string>{};
  // Comparing from the key to the end of the text also pins the closing brace and the lack of a
  // final line feed.
  EXPECT_EQ(stateJSON(st).substr(stateJSON(st).find("\"picked\"")), "\"picked\": []\n}");
  st.picked = std::vector<std::string>{"a", "b"};
  EXPECT_EQ(stateJSON(st).substr(stateJSON(st).find("\"picked\"")), "\"picked\": [\n    \"a\",\n    \"b\"\n  ]\n}");
}

// One element of a wrong type rejects a whole list: [1, "a"] leaves picked at its default instead
// of keeping "a".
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
    // The defaults match no value in the files, so each field shows whether it was read or left
    // alone.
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
  // saveState returns something that tests true on failure. The folders in the path do not exist
  // yet, so this save has to create them.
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
  // a folder name that is not UTF-8 is never written changed: the old file stays
  State bad = st;
  // The bytes e9 and f4 are not valid UTF-8 where they stand, and JSON text could hold them only
  // in a changed form.
  bad.game = "/home/j\xe9r\xf4me/Games";
  EXPECT_TRUE(saveState(p, bad));
  EXPECT_NE(vt::readFile(p).find("\"/g\""), std::string::npos);
  // an unwritable folder: the old file stays whole
  ::chmod((d / "cfg/vessora-launcher").c_str(), 0555);
  // Root ignores the folder's mode, so the save would succeed there. For others the file itself is
  // still writable, so only a save that needs to create or rename something in the folder fails
  // here.
  if (::geteuid() != 0) {
    st.root = "/changed";
    EXPECT_TRUE(saveState(p, st));
    EXPECT_NE(vt::readFile(p).find("\"/r\""), std::string::npos);
  }
}
