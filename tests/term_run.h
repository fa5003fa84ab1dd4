#pragma once
// Runs a program in a pseudo console to its end, the way the build job does:
// read until the stream ends, then wait. Shared by the POSIX and Windows tests.
#include <stdexcept>
#include <string>
#include <vector>

#include "term/term.h"

namespace vt {

struct Ran {
  std::string out;
  int64_t code = 0;
  int64_t pid = 0;
};

inline Ran runInConsole(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
  auto p = vessora::term::Start(dir, name, args);
  if (!p) throw std::runtime_error(p.error().message());
  Ran r;
  r.pid = (*p)->Pid();
  char buf[4096];
  long n;
  while ((n = (*p)->Read(buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  r.code = (*p)->Wait();
  return r;
}

}  // namespace vt
