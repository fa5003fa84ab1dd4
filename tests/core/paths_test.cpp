/*
 * Checks the small text helpers with tables of input and exact result: elapsed time, splitting,
 * UTF-8 encoding and the cleaning of text for display. The cases sit at the edges where a result
 * changes form, such as the first code point that needs another byte.
 */
#include <gtest/gtest.h>

#include "core/paths.h"

using namespace vessora;

TEST(Paths, ElapsedTimeForm) {
  // Units start at the largest that is not zero, and the smaller ones then stay even at zero.
  // Hours do not turn into days: 93780 s is 26 * 3600 + 180, so "26h3m0s".
  struct {
    long long s;
    std::string want;
  } cases[] = {{0, "0s"}, {45, "45s"}, {180, "3m0s"}, {754, "12m34s"}, {3605, "1h0m5s"}, {3725, "1h2m5s"}, {93780, "26h3m0s"}};
  for (auto& c : cases) EXPECT_EQ(duration(c.s), c.want);
}

TEST(Paths, SplitAtKeepsEveryPiece) {
  using V = std::vector<std::string>;
  // `delims` is a set of single characters, not one separator string. n delimiters give n + 1
  // pieces, so "|a||" has four and an empty string has one.
  struct {
    std::string s, delims;
    V want;
  } cases[] = {
      {"", "|", {""}},
      {"a", "|", {"a"}},
      {"a|b|c", "|", {"a", "b", "c"}},
      {"|a||", "|", {"", "a", "", ""}},              // empty alternatives are reported, so kept
      {"x/y\\z", "/\\", {"x", "y", "z"}},            // either separator
      {"/abs//", "/\\", {"", "abs", "", ""}},
      {"a|b/c", "|", {"a", "b/c"}},                  // only the given delimiters split
      {std::string("a\0b", 3), "|", {std::string("a\0b", 3)}},
  };
  for (auto& c : cases) EXPECT_EQ(splitAt(c.s, c.delims), c.want) << c.s;
}

TEST(Paths, Utf8CharAtEachLength) {
  // 0x7FF and 0xFFFF are the last code points of two and three bytes; 0x800 and 0x10000 are the
  // first of three and four.
  struct {
    uint32_t u;
    std::string want;
  } cases[] = {{'a', "a"}, {0xE9, "\xC3\xA9"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"}, {0x2026, "\xE2\x80\xA6"},
               {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x1F600, "\xF0\x9F\x98\x80"}};
  for (auto& c : cases) {
    EXPECT_EQ(utf8Char(c.u), c.want) << c.u;
    EXPECT_EQ(charLen(c.want, 0), c.want.size()) << c.u;  // read back as one character
  }
}

TEST(Paths, PrintableReplacesEveryControlAndBrokenByte) {
  // U+FFFD, the replacement character. A control that is valid UTF-8 gives one mark even when it
  // takes two bytes (C2 9B), while a broken sequence gives one per byte: the cut E2 82 gives two.
  const std::string bad = "\xEF\xBF\xBD";
  struct {
    std::string s, want;
  } cases[] = {
      {"v1.2.3 \xC3\xA9\xE6\x97\xA5 \xC2\xA0", "v1.2.3 \xC3\xA9\xE6\x97\xA5 \xC2\xA0"},  // letters and a no-break space stay
      {"a\x1b]0;title\x07z", "a" + bad + "]0;title" + bad + "z"},
      {"\x1b[2J\x1b[31m", bad + "[2J" + bad + "[31m"},
      {std::string("t\tn\nr\rnul\0.", 11), "t" + bad + "n" + bad + "r" + bad + "nul" + bad + "."},
      {"del\x7f", "del" + bad},
      {"c1 \xC2\x80 \xC2\x9B \xC2\x9F", "c1 " + bad + " " + bad + " " + bad},
      {"lone \x9B and \xFF", "lone " + bad + " and " + bad},
      {"cut \xE2\x82", "cut " + bad + bad},
  };
  for (auto& c : cases) EXPECT_EQ(printable(c.s), c.want) << c.s;
}
