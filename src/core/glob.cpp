#include "glob.h"

#include <algorithm>
#include <filesystem>

#include "paths.h"

namespace vessora {

bool hasMeta(std::string_view s) { return s.find_first_of(windows ? "*?[" : "*?[\\") != std::string_view::npos; }

namespace {

// Decodes one UTF-8 character at s[i]; invalid bytes count as one character.
size_t charLen(std::string_view s, size_t i) {
  unsigned char c = s[i];
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; k++)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}
uint32_t decode(std::string_view s, size_t i, size_t n) {
  unsigned char c = s[i];
  if (n == 1) return c;
  uint32_t v = c & (0x7F >> n);
  for (size_t k = 1; k < n; k++) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return v;
}

// Reads one (possibly escaped) pattern character at p[i]; false when malformed.
bool patChar(std::string_view p, size_t& i, uint32_t& out) {
  if (i >= p.size()) return false;
  if (!windows && p[i] == '\\') {
    i++;
    if (i >= p.size()) return false;
  }
  size_t n = charLen(p, i);
  out = decode(p, i, n);
  i += n;
  return true;
}

// Matches a set starting after "[" at p[i] against c; moves i past "]". -1 malformed.
int matchSet(std::string_view p, size_t& i, uint32_t c) {
  bool neg = false;
  if (i < p.size() && p[i] == '^') {
    neg = true;
    i++;
  }
  bool matched = false;
  int count = 0;
  for (;;) {
    if (i >= p.size()) return -1;
    if (p[i] == ']' && count > 0) {
      i++;
      break;
    }
    uint32_t lo, hi;
    if (p[i] == '-' || p[i] == ']') return -1;
    if (!patChar(p, i, lo)) return -1;
    hi = lo;
    if (i < p.size() && p[i] == '-') {
      i++;
      if (i >= p.size() || p[i] == ']') return -1;
      if (!patChar(p, i, hi)) return -1;
    }
    if (lo <= c && c <= hi) matched = true;
    count++;
  }
  return matched != neg ? 1 : 0;
}

// Checks that the rest of a pattern is well formed (so a mismatch found early
// does not hide a malformed tail).
bool wellFormed(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '[') {
      i++;
      if (matchSet(p, i, 0) < 0) return false;
    } else if (p[i] == '*' || p[i] == '?') {
      i++;
    } else {
      uint32_t c;
      if (!patChar(p, i, c)) return false;
    }
  }
  return true;
}

// One pattern element at p[pi] against the character at s[si] (never "*"): true when it
// matches, with pi moved past it.
bool matchOne(std::string_view p, size_t& pi, std::string_view s, size_t si, size_t n) {
  uint32_t c = decode(s, si, n);
  if (p[pi] == '?') {
    pi++;
    return !isSep(s[si]);
  }
  if (p[pi] == '[') {
    pi++;
    return matchSet(p, pi, c) > 0;
  }
  uint32_t want;
  return patChar(p, pi, want) && want == c;
}

// Wildcard matching with one backtracking point, the latest "*": later stars can take
// whatever an earlier one would have, so time stays linear in each of the two lengths
// (their product at worst), never exponential in the number of stars.
bool matchFrom(std::string_view p, std::string_view s) {
  const size_t none = std::string_view::npos;
  size_t pi = 0, si = 0, starP = none, starS = 0;
  while (si < s.size() || pi < p.size()) {
    if (pi < p.size() && p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') pi++;
      starP = pi;
      starS = si;
      continue;
    }
    if (pi < p.size() && si < s.size()) {
      size_t n = charLen(s, si);
      size_t next = pi;
      if (matchOne(p, next, s, si, n)) {
        pi = next;
        si += n;
        continue;
      }
    }
    // A mismatch: the latest star takes one more character, never a separator.
    if (starP == none || starS >= s.size() || isSep(s[starS])) return false;
    starS += charLen(s, starS);
    si = starS;
    pi = starP;
  }
  return true;
}

}  // namespace

bool globWellFormed(std::string_view pattern) { return wellFormed(pattern); }

bool globMatch(std::string_view pattern, std::string_view name) {
  if (!wellFormed(pattern)) return false;
  return matchFrom(pattern, name);
}

std::string globExample(std::string_view p) {
  if (!wellFormed(p)) return "";
  std::string r;
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '*') {
      i++;
    } else if (p[i] == '?') {
      r += 'x';
      i++;
    } else if (p[i] == '[') {
      size_t end = i + 1;
      (void)matchSet(p, end, 0);
      if (p[i + 1] == '^') {
        // Any character the set leaves out.
        for (char c : std::string_view("x0_-.~")) {
          size_t at = i + 1;
          if (matchSet(p, at, static_cast<unsigned char>(c)) == 1) {
            r += c;
            break;
          }
        }
      } else {
        size_t at = i + 1, from = at + (!windows && p[at] == '\\');
        uint32_t c;
        (void)patChar(p, at, c);
        r.append(p.substr(from, at - from));
      }
      i = end;
    } else {
      size_t from = i + (!windows && p[i] == '\\');
      uint32_t c;
      (void)patChar(p, i, c);
      r.append(p.substr(from, i - from));
    }
  }
  return r;
}

std::vector<std::string> globFiles(const std::string& base, const std::string& pattern) {
  namespace fs = std::filesystem;
  std::vector<std::string> elems;
  for (size_t i = 0; i <= pattern.size();) {
    size_t j = i;
    while (j < pattern.size() && !isSep(pattern[j])) j++;
    std::string el = pattern.substr(i, j - i);
    if (!el.empty() && el != ".") elems.push_back(el);
    i = j + 1;
  }
  std::vector<std::string> cur{base};
  for (auto& el : elems) {
    std::vector<std::string> next;
    for (auto& dir : cur) {
      if (!hasMeta(el)) {
        std::string p = joinPath(dir, el);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(pathOf(p), ec)) || fs::exists(pathOf(p), ec)) next.push_back(p);
        continue;
      }
      if (!wellFormed(el)) return {};
      std::error_code ec;
      fs::directory_iterator it(pathOf(dir), ec), end;
      std::vector<std::string> names;
      for (; !ec && it != end; it.increment(ec)) {
        std::string n = utf8Of(it->path().filename());
        if (globMatch(el, n)) names.push_back(n);
      }
      std::sort(names.begin(), names.end());
      for (auto& n : names) next.push_back(joinPath(dir, n));
    }
    cur = std::move(next);
  }
  if (elems.empty()) return {};
  std::sort(cur.begin(), cur.end());
  return cur;
}

}  // namespace vessora
