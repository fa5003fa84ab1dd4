/*
 * Checks path rules that work on the text alone: which relative names Windows would take as
 * ordinary files, and how paths are cleaned, joined and split. None of the paths has to exist, so
 * the Windows rules can be tested on any system.
 */
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/winnames.h"

using namespace vessora;

TEST(WindowsNames, PlainFilesOnly) {
  // One bad component refuses the whole path, and both slashes separate components. Device names
  // count in any case and with any extension, but take a single digit: COM10 is ordinary, while
  // the superscripts one to three count as digits.
  struct {
    std::string rel;
    bool ok;
  } cases[] = {
      {"src/main.c", true},      {"a/b/c.txt", true},       {"con.txt.bak/x", false}, {"CON", false},
      {"sub/nul.txt", false},    {"Com1.log", false},       {"lpt9", false},          {"COM10", true},
      {"console.txt", true},     {"a:b", false},            {"file.txt:stream", false}, {"C:/x", false},
      {"dir./x", false},         {"name ", false},          {"a\\aux\\b", false},     {"nul .txt", false},
      {"..\\x", true},  // containment is a separate test
      {"readme.", false},
      {"COM\xc2\xb9", false},   {"lpt\xc2\xb3.txt", false}, {"sub/Com\xc2\xb2/x", false},
      {"COM\xc2\xb4", true},    {"LPT\xc2\xbd", true},  // other characters after the letters are ordinary
  };
  for (auto& c : cases) EXPECT_EQ(windowsPlainPath(c.rel), c.ok) << c.rel;
}

TEST(Paths, CleanJoinAndParts) {
  // "/a/../.." stays at "/" because nothing lies above the root; the relative "a/../../b" keeps
  // the ".." that has nothing left to cancel.
  struct {
    std::string in, want;
  } clean[] = {{"", "."}, {"a//b/", "a/b"}, {"/a/../..", "/"}, {"a/../../b", "../b"}, {"./x/./y", "x/y"}, {"/", "/"}};
  for (auto& c : clean) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(joinPath("/r/", "port"), "/r/port");
  EXPECT_EQ(joinPath("", "port"), "port");
  EXPECT_EQ(extOf("/a.b/c"), "");
  EXPECT_EQ(extOf("x.cmd.txt"), ".txt");
  EXPECT_EQ(trimSpace("\xe2\x80\x83 a b \t\n"), "a b");
}
