/*
 * Follows build output from raw terminal bytes to the lines and step shown. term::Clean, or a
 * Cleaner fed piece by piece, turns escape sequences into plain text; App::out then splits that
 * into lines, reads "[n/m] text" step marks and can copy the output to a log. Each call carries a
 * generation number, and output from an earlier one is dropped.
 */
#include <gtest/gtest.h>

#include "app.h"
#include "term/term.h"
#include "util.h"

using namespace vessora;

// Moves to the right become spaces, at most 250 of them, and a move to a given row becomes a line
// break. Colours and titles vanish, but a lone CR stays, because App::out needs it to recognise a
// redraw.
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
      {"50%\r100%\n", "50%\r100%\n"},
      {"\r\x1b[3;1H", "\n"},  // the line break made from the move joins the CR before it
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b]0;multi\nline\x07z", "z"},
      {"plain \xff bytes", "plain \xff bytes"},
  };
  for (auto& c : cases) EXPECT_EQ(term::Clean(c.in), c.want) << c.in;
}

namespace {
struct Model {
  std::unique_ptr<App> a;
  vt::FakeHome h;
  Model() : a(vt::makeApp(R"({"repo":"o/p"})")) { a->resetOutput("start"); }
  // Copies the lines into a vector, so a test can compare them whole or keep them while more
  // output arrives.
  std::vector<std::string> lines() { return {a->lines.begin(), a->lines.end()}; }
};
}  // namespace

TEST(Output, LinesAndSteps) {
  Model m;
  App& a = *m.a;
  a.out("[3/11] Checking the tools\n", nullptr, a.gen);
  EXPECT_EQ(a.step, 3);
  EXPECT_EQ(a.steps, 11);
  EXPECT_EQ(a.stepText, "Checking the tools");
  a.out("   [4/12]   Building it   \n", nullptr, a.gen);
  EXPECT_EQ(a.step, 4);
  EXPECT_EQ(a.stepText, "Building it");
  EXPECT_EQ(a.lines[1], "   [4/12]   Building it   ");  // stored untrimmed
  // None of these is a step: two have no text after the bracket, one has no number, and one has
  // its mark in mid-line.
  for (const char* no : {"[5/11]\n", "[5/11]    \n", "[a/11] x\n", "x [5/11] y\n"}) a.out(no, nullptr, a.gen);
  EXPECT_EQ(a.step, 4);
  a.out("[6/11] half", nullptr, a.gen);
  EXPECT_EQ(a.step, 4);  // counts only when its line ends
  a.out(" done\n", nullptr, a.gen);
  EXPECT_EQ(a.step, 6);
  EXPECT_EQ(a.stepText, "half done");
  a.out("[99999999999999999999999/2] big\n", nullptr, a.gen);
  // A number too large for 64 bits stops at the maximum instead of wrapping round or being
  // ignored.
  EXPECT_EQ(a.step, INT64_MAX);
  // CR starts the line over, so only "100%" is left of the three redraws. The stray byte becomes
  // U+FFFD, and the final newline opens the empty line seen last.
  a.out("a\tb\r50%\r100%\n\xff\n", nullptr, a.gen);
  auto l = m.lines();
  EXPECT_EQ(l[l.size() - 3], "100%");
  EXPECT_EQ(l[l.size() - 2], "\xEF\xBF\xBD");
  EXPECT_EQ(l.back(), "");
  // an earlier build's output never reaches this one
  a.out("stale\n", nullptr, a.gen - 1);
  EXPECT_EQ(m.lines(), l);
}

TEST(Output, KeepsTheNewest5000) {
  Model m;
  App& a = *m.a;
  a.out("first\n", nullptr, a.gen);
  // That makes 5000 finished lines plus the open one after them, 5001 in all, so exactly "first"
  // has to go.
  a.out(std::string(4999, '\n'), nullptr, a.gen);
  EXPECT_EQ(a.lines.size(), 5000u);
  EXPECT_NE(a.lines.front(), "first");
  EXPECT_EQ(a.lines.back(), "");
}

TEST(Output, LogGetsEveryRedrawAndRawBytes) {
  Model m;
  vt::TempDir d;
  auto f = File::create(d / "log", 0644);
  ASSERT_TRUE(f);
  // On screen only "100%" would remain, but the log keeps 50% as a line of its own, and the byte
  // \xff unchanged.
  m.a->out("50%\r100%\n\xff\n", &*f, m.a->gen);
  (void)f->close();
  EXPECT_EQ(vt::readFile(d / "log"), "50%\n100%\n\xff\n");
}

TEST(Output, PiecesSplitAtEveryByteGiveTheSameLines) {
  std::string stream =
      "\x1b[1;32m[1/3]\x1b[0m Copying caf\xc3\xa9 \xe2\x9c\x93\r\n"
      "50%\r75%\r100%\r\n"
      "\x1b[4Cindented\x1b]0;a title\x07\r\n"
      "\x1b[12;1Hnext row\n"
      "[2/3] \xf0\x9f\x8e\xae game\r\n";
  Model whole;
  whole.a->out(term::Clean(stream), nullptr, whole.a->gen);
  auto want = whole.lines();
  ASSERT_EQ(want[0], "[1/3] Copying caf\xc3\xa9 \xe2\x9c\x93");
  ASSERT_EQ(want[2], "    indented");
  // Some cuts fall inside an escape sequence, a title or a character of several bytes, so the
  // Cleaner must carry the unfinished part over to the next Feed.
  for (size_t cut = 1; cut < stream.size(); cut++) {
    Model m;
    term::Cleaner c;
    m.a->out(c.Feed(stream.substr(0, cut)), nullptr, m.a->gen);
    m.a->out(c.Feed(stream.substr(cut)), nullptr, m.a->gen);
    // Comes after the last piece, to hand over whatever the Cleaner may still hold back.
    m.a->out(c.Flush(), nullptr, m.a->gen);
    ASSERT_EQ(m.lines(), want) << "cut at " << cut;
    EXPECT_EQ(m.a->step, 2);
  }
}
