#include <gtest/gtest.h>

#include <random>

#include "core/glob.h"
#include "core/paths.h"

using namespace vessora;

namespace {

// The matcher as first written: recursion at every star. Right, but exponential in the
// number of stars; the reference for small cases.
bool reference(std::string_view p, size_t pi, std::string_view s, size_t si) {
  while (pi < p.size()) {
    if (p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') pi++;
      for (size_t k = si;; k++) {
        if (reference(p, pi, s, k)) return true;
        if (k >= s.size() || isSep(s[k])) return false;
      }
    }
    if (si >= s.size()) return false;
    if (p[pi] == '?') {
      if (isSep(s[si])) return false;
    } else if (p[pi] != s[si]) {
      return false;
    }
    pi++;
    si++;
  }
  return si == s.size();
}

}  // namespace

TEST(Glob, Cases) {
  struct {
    const char* pattern;
    const char* name;
    bool want;
  } cases[] = {
      {"*corvane*.zip", "the-corvane-2.zip", true}, {"*corvane*.zip", "corvane.ZIP", false},
      {"cv?ame.exe", "cvgame.exe", true},          {"[a-c]x", "bx", true},
      {"[^a-c]x", "bx", false},                    {"a*", "a/b", false},
      {"*", "", true},                             {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},                    {"[", "[", false},  // malformed: matches nothing
      {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},    {"?", "\xc3\xa9", true},
  };
  for (auto& c : cases) EXPECT_EQ(globMatch(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
}

TEST(Glob, AgreesWithTheReferenceAndStaysLinear) {
  std::mt19937 rng(11);
  const char alphabet[] = "ab*?/";
  for (int round = 0; round < 20000; round++) {
    std::string p, s;
    for (size_t i = rng() % 8; i > 0; i--) p += alphabet[rng() % 5];
    for (size_t i = rng() % 10; i > 0; i--) s += "ab/"[rng() % 3];
    ASSERT_EQ(globMatch(p, s), reference(p, 0, s, 0)) << "pattern " << p << " name " << s;
  }
  // Forty stars against two hundred letters: the recursion would not end in a lifetime.
  std::string p, s(200, 'a');
  for (int i = 0; i < 40; i++) p += "a*";
  EXPECT_FALSE(globMatch(p + "b", s));
  EXPECT_TRUE(globMatch(p, s));
}

// The name shown for a pattern is one the pattern matches, with nothing made up where the
// pattern says the characters.
TEST(Glob, ExampleNamesMatchTheirPattern) {
  struct {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"Corvane Uprising*", "Corvane Uprising"},
      {"*Quest (vessora).sh", "Quest (vessora).sh"},
      {"Play?er*", "Playxer"},
      {"[Dd]emo*.cmd", "Demo.cmd"},
      {"[^x]a", "0a"},
      {"bin/Game*", "bin/Game"},
      {"", ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(globExample(c.pattern), c.want) << c.pattern;
    EXPECT_TRUE(globMatch(c.pattern, globExample(c.pattern))) << c.pattern;
  }
  EXPECT_EQ(globExample("a\\*b"), "a*b");  // an escaped star is a star
  EXPECT_TRUE(globMatch("a\\*b", "a*b"));
  EXPECT_EQ(globExample("[ab"), "") << "malformed";
}
