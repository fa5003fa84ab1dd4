// A property that must hold: when it does not, say which and stop, so that libFuzzer
// keeps the input.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline void checkAt(bool ok, const char* what, int line) {
  if (ok) return;
  std::fprintf(stderr, "property failed at line %d: %s\n", line, what);
  std::abort();
}
#define check(x) checkAt((x), #x, __LINE__)

// The reference model of a path below a folder: rel's elements (split at any of seps)
// applied one by one to the folder's own, as a stack. ".." pops, above the top is the
// top; "." and empty elements go.
inline std::vector<std::string> resolveElements(std::vector<std::string> stack, const std::string& rel,
                                                const char* seps) {
  for (size_t i = 0; i <= rel.size();) {
    size_t j = rel.find_first_of(seps, i);
    if (j == std::string::npos) j = rel.size();
    std::string el = rel.substr(i, j - i);
    if (el == "..") {
      if (!stack.empty()) stack.pop_back();
    } else if (!el.empty() && el != ".") {
      stack.push_back(el);
    }
    i = j + 1;
  }
  return stack;
}
