#include "keep.h"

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

// Pattern elements from pi match a leading run of the path's elements from ri: what
// follows that run lies inside a kept path. "**" takes none or more elements, each
// backtracking point at most once per element of the path.
bool matchPrefix(const std::vector<std::string>& pat, size_t pi, const std::vector<std::string>& path, size_t ri) {
  if (pi == pat.size()) return true;
  if (pat[pi] == "**") {
    for (size_t r = ri; r <= path.size(); r++)
      if (matchPrefix(pat, pi + 1, path, r)) return true;
    return false;
  }
  if (ri == path.size() || !globMatch(pat[pi], path[ri])) return false;
  return matchPrefix(pat, pi + 1, path, ri + 1);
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
    if (matchPrefix(elements(k, false), 0, path, 0)) return true;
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
