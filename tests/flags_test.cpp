/*
 * Feeds argument lists to parseFlags, with string streams standing in for the two outputs, and
 * compares the exit value, the parsed flags and the text written.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/flags.h"

using namespace vessora;

TEST(Flags, FormsAndErrors) {
  struct Case {
    std::vector<std::string> args;
    // -1 means no exit is asked for, and only then are shots and build compared; 0 goes with the
    // help text on out, 2 with a problem on err.
    int exit;
    std::string shots;
    bool build;
    // Looked for only in rows whose exit is 2; a row with -1 expects err to stay empty.
    std::string errHas;
  } cases[] = {
      {{}, -1, "", false, ""},
      {{"-shots", "/p"}, -1, "/p", false, ""},
      {{"--shots", "/p"}, -1, "/p", false, ""},
      {{"-shots=C:\\pics"}, -1, "C:\\pics", false, ""},
      {{"--shots=a=b"}, -1, "a=b", false, ""},
      {{"-build"}, -1, "", true, ""},
      {{"--build=true"}, -1, "", true, ""},
      {{"-build=false"}, -1, "", false, ""},
      {{"-build", "-shots", "x"}, -1, "x", true, ""},
      // parsing stops at the first non-option; the rest is ignored
      {{"file", "-build"}, -1, "", false, ""},
      {{"-build", "file", "-nonsense"}, -1, "", true, ""},
      {{"--", "-build"}, -1, "", false, ""},
      {{"-h"}, 0, "", false, ""},
      {{"--help"}, 0, "", false, ""},
      {{"-nope"}, 2, "", false, "flag provided but not defined: -nope"},
      {{"-shots"}, 2, "", false, "flag needs an argument: -shots"},
      {{"-build=maybe"}, 2, "", false, "invalid boolean value \"maybe\" for -build"},
      {{"---build"}, 2, "", false, "bad flag syntax"},
  };
  for (auto& c : cases) {
    std::ostringstream out, err;
    auto r = parseFlags(c.args, out, err);
    // Only the first argument labels a failure, so the rows {"-build"} and {"-build", "-shots",
    // "x"} both report as -build.
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit, c.exit) << label;
    if (c.exit == -1) {
      EXPECT_EQ(r.flags.shots, c.shots) << label;
      EXPECT_EQ(r.flags.build, c.build) << label;
      EXPECT_EQ(err.str(), "") << label;
    }
    if (c.exit == 0) EXPECT_NE(out.str().find("render each screen into this folder as a PNG, then quit"), std::string::npos);
    if (c.exit == 2) {
      EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
      // the usage follows the problem
      EXPECT_NE(err.str().find("start building at once (the game found or chosen before)"), std::string::npos);
    }
  }
}
