#include "keep.h"

#include <algorithm>

#include "glob.h"
#include "paths.h"

namespace vessora {

namespace {

std::vector<std::string> elements(std::string_view p, bool slashOnly) {
  std::vector<std::string> r;
  size_t i = 0;
  for (size_t j = 0; j <= p.size(); j++) {
    bool end = j == p.size() || p[j] == '/' || (!slashOnly && isSep(p[j]));
    if (!end) continue;
    std::string el(p.substr(i, j - i));
    if (!el.empty() && el != ".") r.push_back(windows ? lower(el) : el);
    i = j + 1;
  }
  return r;
}

// The pattern's elements match a leading run of the path's elements: what follows that
// run lies inside a kept path. "**" takes none or more elements. The elements the pattern
// may have reached so far are carried as one set, so time stays the product of the two
// lengths however many "**" a pattern holds.
bool matchPrefix(const std::vector<std::string>& pat, const std::vector<std::string>& path) {
  std::vector<char> at(path.size() + 1, 0), next(path.size() + 1);
  at[0] = 1;
  for (auto& el : pat) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    if (el == "**") {
      for (size_t r = 0; r <= path.size(); r++) next[r] = any = any || at[r];
    } else {
      for (size_t r = 0; r < path.size(); r++)
        if (at[r] && globMatch(el, path[r])) next[r + 1] = any = true;
    }
    if (!any) return false;
    at.swap(next);
  }
  return true;
}

// Pattern elements from pi can still reach below the folder whose elements run from ri.
bool reaches(const std::vector<std::string>& pat, size_t pi, const std::vector<std::string>& path, size_t ri) {
  if (ri == path.size() || pi == pat.size() || pat[pi] == "**") return true;
  return globMatch(pat[pi], path[ri]) && reaches(pat, pi + 1, path, ri + 1);
}

}  // namespace

std::string keepProblem(std::string_view pattern) {
  if (pattern.empty()) return "is empty";
  if (pattern.front() == '/' || isSep(pattern.front()) || (pattern.size() > 1 && pattern[1] == ':'))
    return "must be relative to the build folder";
  // A backslash escapes in a POSIX pattern and separates on Windows.
  auto els = elements(pattern, !windows);
  if (els.empty()) return "names the build folder itself";
  for (auto& e : els) {
    if (e == "..") return "leaves the build folder";
    if (e != "**" && !globWellFormed(e)) return "is not a valid pattern";
  }
  return "";
}

bool keptPath(const std::vector<std::string>& keep, std::string_view rel) {
  auto path = elements(rel, false);
  if (path.empty()) return false;
  for (auto& k : keep) {
    if (!keepProblem(k).empty()) continue;
    if (matchPrefix(elements(k, false), path)) return true;
  }
  return false;
}

bool mayHoldKept(const std::vector<std::string>& keep, std::string_view rel) {
  auto path = elements(rel, false);
  for (auto& k : keep)
    if (keepProblem(k).empty() && reaches(elements(k, false), 0, path, 0)) return true;
  return false;
}

}  // namespace vessora
