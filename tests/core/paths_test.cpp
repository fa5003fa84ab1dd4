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
