/*
 * Checks how the command line is read, and the progress lines a pipe receives. Arguments go
 * through two stages: parseFlags reads them without knowing the port, then checkFlags judges the
 * game folder and the choices against a manifest. Both report through an exit value, where -1
 * means carry on, 0 that help was asked for and 2 bad usage, with the problem and the usage
 * written to the error stream. The last test takes the flag names out of the usage text and
 * compares the docs with them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/flags.h"
#include "fetch/progresslines.h"
#include "util.h"

using namespace vessora;

TEST(Flags, FormsAndErrors) {
  // The fields shots and build are compared only when exit is -1, and errHas only when it is 2.
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string shots;
    bool build;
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
    // The case without arguments has no args[0] to name it by.
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit, c.exit) << label;
    if (c.exit == -1) {
      EXPECT_EQ(r.flags.shots, c.shots) << label;
      EXPECT_EQ(r.flags.build, c.build) << label;
      EXPECT_EQ(err.str(), "") << label;
    }
    // Help that was asked for goes to the output stream; after an error the usage goes to the
    // error stream instead.
    if (c.exit == 0) EXPECT_NE(out.str().find("render each screen into this folder as a PNG, then quit"), std::string::npos);
    if (c.exit == 2) {
      EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
      // the usage follows the problem
      EXPECT_NE(err.str().find("start building at once (the game found or chosen before)"), std::string::npos);
    }
  }
}

// -game and -choices: read like the other flags, judged against the port's manifest.
TEST(Flags, GameAndChoices) {
  vt::TempDir d;
  // The space in the name shows that a value is taken whole. The second folder exists but lacks
  // dq.exe, which gives a different message from a folder that does not exist.
  std::string game = d / "Demo Game", other = d / "empty";
  vt::writeFile(game + "/dq.exe", "");
  std::filesystem::create_directories(other);
  auto m = parseManifest(R"({"title":"T","repo":"o/p","game":{"name":"DQ","files":["dq.exe"]},"setup":{"default":["sh","{game}"]},
"play":"*.sh","choices":[{"id":"hd","label":"HD"},{"id":"music","label":"M"}]})");
  ASSERT_TRUE(m);
  struct {
    std::vector<std::string> args;
    int exit;  // after parsing and the manifest's check
    // nullopt means -choices was not given, while an empty list means it was given with nothing
    // picked. So "-choices=" is accepted, but "hd," is refused for the empty entry after its
    // comma.
    std::optional<std::vector<std::string>> choices;
    std::string errHas;
  } cases[] = {
      {{"-build", "-game", game, "-choices", "hd,music"}, -1, std::vector<std::string>{"hd", "music"}, ""},
      {{"-game=" + game, "-choices="}, -1, std::vector<std::string>{}, ""},
      {{"-choices", "music"}, -1, std::vector<std::string>{"music"}, ""},
      {{"-game", game}, -1, std::nullopt, ""},
      {{"-game", other}, 2, std::nullopt, "invalid value \"" + other + "\" for -game: it is there, without dq.exe"},
      {{"-game", d / "gone"}, 2, std::nullopt, "for -game: it does not exist"},
      {{"-game", ""}, 2, std::nullopt, "for -game: it names no folder"},
      {{"-choices", "hd,4k"}, 2, std::nullopt, "invalid value \"4k\" for -choices: the choices are hd, music"},
      {{"-choices", "hd,"}, 2, std::nullopt, "invalid value \"\" for -choices"},
      {{"-game"}, 2, std::nullopt, "flag needs an argument: -game"},
      {{"-choices"}, 2, std::nullopt, "flag needs an argument: -choices"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    std::ostringstream out, err;
    auto r = parseFlags(c.args, out, err);
    // The manifest's check runs only when parsing returned -1, so an exit value from parsing is
    // kept and a half-read set of flags is never judged.
    int exit = r.exit >= 0 ? r.exit : checkFlags(r.flags, *m, err);
    EXPECT_EQ(exit, c.exit) << err.str();
    if (exit == -1) EXPECT_EQ(r.flags.choices, c.choices);
    if (exit == 2) {
      EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
      EXPECT_NE(err.str().find("-choices string"), std::string::npos) << "the usage follows";
    }
  }
  // With no choices in the manifest even a well-formed id is refused, and only checkFlags can
  // tell, since parsing never sees the manifest.
  auto none = parseManifest(R"({"title":"T","repo":"o/p","game":{"name":"DQ","files":["dq.exe"]},"setup":{"default":["sh","{game}"]},"play":"*.sh"})");
  std::ostringstream out, err;
  auto r = parseFlags({"-choices", "hd"}, out, err);
  EXPECT_EQ(checkFlags(r.flags, *none, err), 2);
  EXPECT_NE(err.str().find("this port has no choices"), std::string::npos) << err.str();
}

// A pipe gets one line at each tenth of a transfer, starting again with the next one.
TEST(Flags, ProgressLinesForAPipe) {
  // One object takes every feed below, because what it printed before decides whether the next
  // line is due.
  ProgressLines p;
  std::vector<std::string> printed;
  auto feed = [&](const std::string& line, double frac) {
    if (auto l = p.next(line, frac)) printed.push_back(*l);
  };
  // An empty line prints nothing, whatever its fraction; nor does the next one, whose fraction of
  // -1 stands for an unknown size.
  feed("", 0.5);
  feed("Downloading a: unknown size", -1);
  // These 101 calls print 11 lines: 9 % is still in the tenth that 0 % opened, and 10 % opens the
  // next.
  for (int i = 0; i <= 100; i++) feed("Downloading a: " + std::to_string(i) + " %", i / 100.0);
  feed("Downloading a: 100 %", 1.0);  // the last state again
  // The new transfer prints at 0.0 although the last one ended at 1.0. Then 0.04 stays in the same
  // tenth, 0.55 prints one line for all the tenths it skipped, 0.56 adds nothing and 1.0 prints
  // the end.
  for (double f : {0.0, 0.04, 0.55, 0.56, 1.0}) feed("Unpacking a: " + std::to_string(f), f);
  std::vector<std::string> want;
  for (int i = 0; i <= 100; i += 10) want.push_back("Downloading a: " + std::to_string(i) + " %");
  // std::to_string writes a double with six decimals, hence 0.550000.
  for (const char* u : {"Unpacking a: 0.000000", "Unpacking a: 0.550000", "Unpacking a: 1.000000"}) want.push_back(u);
  EXPECT_EQ(printed, want);
}

// -own and -own-log only say which tour -shots draws: alone, or with a log that is not
// there, they are bad usage.
TEST(Flags, OwnTour) {
  vt::TempDir d;
  std::string log = d / "corvane-20250101-120000.log";
  vt::writeFile(log, "[1/2] Fetching\n");
  // A folder with a log's name: it exists, yet must be refused with the same message as a missing
  // file.
  std::filesystem::create_directories(d / "folder.log");
  struct {
    std::vector<std::string> args;
    int exit;
    bool own;
    std::string ownLog, errHas;
  } cases[] = {
      {{"-shots", "x", "-own"}, -1, true, "", ""},
      {{"-own", "-shots=x"}, -1, true, "", ""},
      {{"-shots", "x", "-own", "-own-log", log}, -1, true, log, ""},
      {{"-shots", "x", "-own=true", "--own-log=" + log}, -1, true, log, ""},
      {{"-shots", "x", "-own=false"}, -1, false, "", ""},
      {{"-own"}, 2, false, "", "-own needs -shots"},
      {{"-build", "-own"}, 2, false, "", "-own needs -shots"},
      {{"-shots", "x", "-own-log", log}, 2, false, "", "-own-log needs -own"},
      {{"-shots", "x", "-own", "-own-log"}, 2, false, "", "flag needs an argument: -own-log"},
      {{"-shots", "x", "-own", "-own-log", ""}, 2, false, "", "invalid value \"\" for -own-log: it names no file"},
      {{"-shots", "x", "-own", "-own-log", d / "gone.log"}, 2, false, "", "for -own-log: it is not a build log's file"},
      {{"-shots", "x", "-own", "-own-log", d / "folder.log"}, 2, false, "", "for -own-log: it is not a build log's file"},
      {{"-shots", "x", "-own=perhaps"}, 2, false, "", "invalid boolean value \"perhaps\" for -own"},
  };
  for (auto& c : cases) {
    std::string label;
    for (auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    std::ostringstream out, err;
    // No manifest is needed here: parseFlags itself checks how these flags combine and whether the
    // log is there, so the files must exist before this call.
    auto r = parseFlags(c.args, out, err);
    EXPECT_EQ(r.exit, c.exit) << err.str();
    if (c.exit == -1) {
      EXPECT_EQ(r.flags.own, c.own);
      EXPECT_EQ(r.flags.ownLog, c.ownLog);
      // Each accepted case passes x, so the table has no column for it.
      EXPECT_EQ(r.flags.shots, "x");
    } else {
      EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
      EXPECT_NE(err.str().find("-own-log string"), std::string::npos) << "the usage follows";
    }
  }
}

// The README and the guide write each flag as the usage does (one dash), so an author
// who reads one and runs the other sees the same word.
TEST(Flags, TheDocsWriteEachFlagAsTheUsageDoes) {
  std::string usage = usageText();
  std::vector<std::string> names;
  // A flag is recognised by its place in the usage: a new line, two spaces and a dash. Skipping
  // those four characters and stopping at a space or line end turns "-own-log string" into
  // "own-log".
  for (size_t at = usage.find("\n  -"); at != std::string::npos; at = usage.find("\n  -", at + 1)) {
    size_t from = at + 4, to = usage.find_first_of(" \n", from);
    names.push_back(usage.substr(from, to - from));
  }
  // If the layout of the usage changed, the list could come out empty and the loops below would
  // pass without checking anything.
  ASSERT_GE(names.size(), 8u) << usage;
  // A name with a dash inside shows that names are not cut short at it.
  EXPECT_NE(std::find(names.begin(), names.end(), "self-test"), names.end()) << usage;
  for (std::string doc : {"README.md", "docs/port-authors.md"}) {
    std::string text = vt::readFile(std::string(VESSORA_SOURCE_DIR) + "/" + doc);
    // A missing or empty document would pass the searches below, which only look for what must be
    // absent.
    ASSERT_FALSE(text.empty()) << doc;
    for (auto& n : names) {
      // The closing backtick here, and the space in the next check, end the name, so that "own" is
      // not reported where the text has "own-log".
      EXPECT_EQ(text.find("`--" + n + "`"), std::string::npos) << doc << " writes --" << n;
      EXPECT_EQ(text.find("`--" + n + " "), std::string::npos) << doc << " writes --" << n;
    }
  }
}
