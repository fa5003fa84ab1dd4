#include <gtest/gtest.h>

#include "session/parts/output.h"
#include "core/paths.h"
#include "term/term.h"
#include "util.h"

using namespace vessora;

TEST(Output, Clean) {
  struct {
    std::string in, want;
  } cases[] = {
      {"a\x1b[5Cb", "a     b"},
      {"a\x1b[Cb", "a b"},
      {"\x1b[999999999999999999999C|", std::string(250, ' ') + "|"},
      {"x\x1b[12;1Hy", "x\ny"},
      {"\x1b[?25lA\x1b[2JB\x1b]0;title\x07" "C\x1b=D\x1b>E", "ABCDE"},
      {"abc\r\n", "abc\n"},
      {"abc\r\r\n", "abc\n"},  // CR LF through a terminal
      {"a\r\r\r\nb\rc\n", "a\nb\rc\n"},
      {"\x1b[1mx\x1b[0m\r\r\n", "x\n"},
      {"50%\r100%\n", "50%\r100%\n"},
      {"\r\x1b[3;1H", "\n"},  // the line break made from the move joins the CR before it
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b]0;multi\nline\x07z", "z"},
      {"a\x1b]0;title\x1b\\b\x07c", "ab\x07c"},  // ESC \ ends a title too: what follows stays
      {"\x1b]2;t\x1b\\\x1b]0;u\x07x", "x"},
      {"plain \xff bytes", "plain \xff bytes"},
  };
  for (auto& c : cases) EXPECT_EQ(term::Clean(c.in), c.want) << c.in;
}

namespace {
std::vector<std::string> linesOf(const Output& o) { return {o.lines.begin(), o.lines.end()}; }
}  // namespace

TEST(Output, LinesAndSteps) {
  Output a;
  a.reset("start");
  a.feed("[3/11] Checking the tools\n");
  EXPECT_EQ(a.step, 3);
  EXPECT_EQ(a.steps, 11);
  EXPECT_EQ(a.stepText, "Checking the tools");
  a.feed("   [4/12]   Building it   \n");
  EXPECT_EQ(a.step, 4);
  EXPECT_EQ(a.stepText, "Building it");
  EXPECT_EQ(a.lines[1], "   [4/12]   Building it   ");  // stored untrimmed
  for (const char* no : {"[5/11]\n", "[5/11]    \n", "[a/11] x\n", "x [5/11] y\n"}) a.feed(no);
  EXPECT_EQ(a.step, 4);
  a.feed("[6/11] half");
  EXPECT_EQ(a.step, 4);  // counts only when its line ends
  a.feed(" done\n");
  EXPECT_EQ(a.step, 6);
  EXPECT_EQ(a.stepText, "half done");
  a.feed("[99999999999999999999999/2] big\n");
  EXPECT_EQ(a.step, INT64_MAX);
  a.feed("a\tb\r50%\r100%\n\xff\n");
  auto l = linesOf(a);
  EXPECT_EQ(l[l.size() - 3], "100%");
  EXPECT_EQ(l[l.size() - 2], "\xEF\xBF\xBD");
  EXPECT_EQ(l.back(), "");
}

TEST(Output, KeepsTheNewest5000) {
  Output a;
  a.feed("first\n");
  a.feed(std::string(4999, '\n'));
  EXPECT_EQ(a.lines.size(), 5000u);
  EXPECT_NE(a.lines.front(), "first");
  EXPECT_EQ(a.lines.back(), "");
}

TEST(Output, HeldTextStaysBounded) {
  // One endless line, fed in pieces: its end is kept, marked as cut, on a whole character.
  Output a;
  std::string piece = "\xc3\xa9" + std::string(4093, 'x') + "yz";  // 4097 bytes: cuts fall anywhere
  for (int i = 0; i < 5000; i++) a.feed(piece);
  const std::string& cur = a.lines.back();
  EXPECT_LE(cur.size(), 2 * Output::maxLine + Output::cutMark.size());
  EXPECT_TRUE(cur.starts_with(Output::cutMark));
  EXPECT_TRUE(cur.ends_with("xyz"));
  EXPECT_EQ(validUTF8(cur), cur);
  a.feed("\n");
  EXPECT_EQ(a.lines[a.lines.size() - 2].size(), Output::maxLine + Output::cutMark.size());
  // Many long lines: all of them together stay within the bound, the newest kept.
  for (int i = 0; i < 400; i++) a.feed(std::to_string(i) + std::string(100000, 'q') + "\n");
  size_t held = 0;
  for (auto& l : a.lines) held += l.size();
  EXPECT_LE(held, Output::maxHeld + Output::maxLine + Output::cutMark.size());
  EXPECT_EQ(a.lines[a.lines.size() - 2].find("399"), std::string::npos);  // cut from the front
  EXPECT_TRUE(a.lines[a.lines.size() - 2].ends_with("q"));
  EXPECT_GT(a.lines.size(), 60u);
}

TEST(Output, LogGetsEveryRedrawAndRawBytes) {
  EXPECT_EQ(logText("50%\r100%\n\xff\n"), "50%\n100%\n\xff\n");
}

TEST(Output, LogMakesNoEmptyLineOfARedraw) {
  struct {
    std::string in, want;
  } cases[] = {
      {"\r[1/2] a\r[2/2] b\r\n", "[1/2] a\n[2/2] b\n"},  // a redraw that starts with its CR
      {"done\n\rnext\n", "done\nnext\n"},               // a CR where a line starts
      {"a\r\r\rb\n", "a\nb\n"},                          // a run of them
      {"a\r\nb\r\r\n", "a\nb\n"},                       // an LF after a CR adds nothing
      {"a\n\nb\n", "a\n\nb\n"},                          // the setup's own spacing is the log's
      {"\r\r", ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(logText(c.in), c.want) << c.in;
    for (size_t cut = 1; cut < c.in.size(); cut++) {
      LogText t;
      std::string got = t.Feed(c.in.substr(0, cut));
      got += t.Feed(c.in.substr(cut));
      EXPECT_EQ(got, c.want) << "cut at " << cut;
    }
  }
}

TEST(Output, PiecesSplitAtEveryByteGiveTheSameLines) {
  std::string stream =
      "\x1b[1;32m[1/3]\x1b[0m Copying caf\xc3\xa9 \xe2\x9c\x93\r\n"
      "50%\r75%\r100%\r\n"
      "\x1b[4Cindented\x1b]0;a title\x07\x1b]2;other\x1b\\\r\n"
      "\x1b[12;1Hnext row\n"
      "[2/3] \xf0\x9f\x8e\xae game\r\r\n"
      "windows line\r\r\n";
  Output whole;
  whole.feed(term::Clean(stream));
  auto want = linesOf(whole);
  ASSERT_EQ(want[0], "[1/3] Copying caf\xc3\xa9 \xe2\x9c\x93");
  ASSERT_EQ(want[2], "    indented");
  for (size_t cut = 1; cut < stream.size(); cut++) {
    Output m;
    term::Cleaner c;
    m.feed(c.Feed(stream.substr(0, cut)));
    m.feed(c.Feed(stream.substr(cut)));
    m.feed(c.Flush());
    ASSERT_EQ(linesOf(m), want) << "cut at " << cut;
    EXPECT_EQ(m.step, 2);
  }
}

TEST(Output, TextOnlyForTheUsersTerminal) {
  // What may reach the user's own terminal: text, tabs and line feeds, nothing that drives it.
  std::string osc(6000, 'A');
  struct {
    std::string in, want;
  } cases[] = {
      {"plain \xc3\xa4 \xe5\xb1\xb1\tx\n", "plain \xc3\xa4 \xe5\xb1\xb1\tx\n"},
      {"a\x1b" "cb", "ab"},                                   // full reset
      {"a\x1b[>cb\x1b[=cc\x1b[31md", "abcd"},                 // attribute queries, colours
      {"a\x1bP+q544e\x1b\\b", "ab"},                          // a query of the terminal's settings
      {"a\x1b]52;c;" + osc + "\x07" "b", "ab"},               // a clipboard write, however long
      {"a\x1b]0;title\x1b\\b", "ab"},
      {"a\x9b" "31mb", "a\xef\xbf\xbd" "31mb"},               // an 8-bit CSI is no character
      {std::string("a\0b\x07\x08\r\x7f" "c", 9), "abc"},      // C0 controls and DEL
      {"a\xc2\x9b" "b", "ab"},                                // a C1 control written in UTF-8
      {"a\xff\xc3(b\xed\xa0\x80" "c", "a\xef\xbf\xbd\xef\xbf\xbd(b\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "c"},
      {"a\x1b[12", "a"},                                      // cut off at the end
  };
  for (auto& c : cases) {
    term::TextOnly whole;
    std::string got = whole.Feed(c.in);
    got += whole.Flush();
    EXPECT_EQ(got, c.want) << c.in.substr(0, 40);
    // Split at every byte, piece by piece, it gives the same.
    for (size_t at = 1; at < std::min<size_t>(c.in.size(), 64); at++) {
      term::TextOnly t;
      std::string split = t.Feed(c.in.substr(0, at));
      split += t.Feed(c.in.substr(at));
      split += t.Flush();
      ASSERT_EQ(split, c.want) << "split at " << at;
    }
  }
}
