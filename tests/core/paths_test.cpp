#include <gtest/gtest.h>

#include "core/paths.h"

using namespace vessora;

TEST(Paths, ElapsedTimeForm) {
  struct {
    long long s;
    std::string want;
  } cases[] = {{0, "0s"}, {45, "45s"}, {180, "3m0s"}, {754, "12m34s"}, {3605, "1h0m5s"}, {3725, "1h2m5s"}, {93780, "26h3m0s"}};
  for (auto& c : cases) EXPECT_EQ(duration(c.s), c.want);
}

TEST(Paths, SplitAtKeepsEveryPiece) {
  using V = std::vector<std::string>;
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
