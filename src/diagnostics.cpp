#include "diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define HAVE_BACKTRACE 1
#endif

#include "i18n.h"
#include "paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora {

std::string logPath() {
  std::string base = plat::configDir();
  if (base.empty()) base = plat::tempDir();
  std::string dir = joinPath(base, "vessora-launcher");
  (void)makeDir(dir);  // no folder: the entry is lost when the file cannot be opened, nothing else
  return joinPath(dir, "launcher.log");
}

std::string timestamp() {
  std::time_t t = std::time(nullptr);
  std::tm lt = localTime(t);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &lt);
  long off = utcOffset(t);
  std::string s = buf;
  if (off == 0) return s + "Z";
  char z[16];
  long a = off < 0 ? -off : off;
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return s + z;
}

void noteLine(const std::string& msg) {
  std::string line = timestamp() + " " + msg + "\n";
  // Never waits: a pipe or a device put at the log's path is passed over.
  auto f = File::appendRegular(logPath(), 0644);
  if (f) (void)f->write(line);  // the diagnostics log is best effort: nowhere to report its own loss
}

void fatal(const Error& err) {
  note("stopped: {}", err.message());
  // Standard error first: a GUI-less run (CI, a terminal) must still see why.
  plat::alert(trf("The installer stopped: {}", err.message()) + "\n\n" + trf("Details: {}", logPath()));
  std::fflush(nullptr);
  std::_Exit(1);
}

void guardFailure(const std::string& what) {
  std::string trace;
#ifdef HAVE_BACKTRACE
  void* frames[64];
  int n = ::backtrace(frames, 64);
  if (char** syms = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; i++) trace += std::string(syms[i]) + "\n";
    std::free(syms);
  }
#endif
  note("panic: {}\n{}", what, trace);
  fatal(Error(what));
}

}  // namespace vessora
