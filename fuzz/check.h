// A property that must hold: when it does not, say which and stop, so that libFuzzer
// keeps the input.
#pragma once
#include <cstdio>
#include <cstdlib>

inline void checkAt(bool ok, const char* what, int line) {
  if (ok) return;
  std::fprintf(stderr, "property failed at line %d: %s\n", line, what);
  std::abort();
}
#define check(x) checkAt((x), #x, __LINE__)
