/*
 * Appends time-stamped lines to one log file and ends the process when it cannot go on.
 * guardFailure logs a message, with a stack trace where the platform has one, then hands over to
 * fatal, which logs again, alerts the user and exits with status 1. A log file that cannot be
 * opened is skipped without an error.
 */
#include "fatal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define HAVE_BACKTRACE 1
#endif

#include "paths.h"
#include "platform/platform.h"

namespace vessora {

std::string logPath() {
  std::string base = plat::configDir();
  if (base.empty()) base = plat::tempDir();
  std::string dir = joinPath(base, "vessora-launcher");
#ifdef _WIN32
  ::_mkdir(dir.c_str());
#else
  ::mkdir(dir.c_str(), 0755);
#endif
  return joinPath(dir, "launcher.log");
}

std::string timestamp() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
#ifdef _WIN32
  localtime_s(&lt, &t);
#else
  localtime_r(&t, &lt);
#endif
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &lt);
  long off;
#ifdef _WIN32
  std::tm gt{};
  gmtime_s(&gt, &t);
  // Both times are read with the same daylight flag, so the two mktime results differ by the UTC
  // offset alone.
  gt.tm_isdst = lt.tm_isdst;
  off = static_cast<long>(std::difftime(std::mktime(&lt), std::mktime(&gt)));
#else
  off = lt.tm_gmtoff;
#endif
  std::string s = buf;
  if (off == 0) return s + "Z";
  char z[16];
  long a = off < 0 ? -off : off;
  // An offset of 19800 seconds gives +05:30: 19800 / 3600 is 5, and 19800 / 60 % 60 is 30.
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return s + z;
}

void noteLine(const std::string& msg) {
  std::string line = timestamp() + " " + msg + "\n";
  int fd = ::open(logPath().c_str(), O_WRONLY | O_APPEND | O_CREAT
#ifdef O_CLOEXEC
                                         | O_CLOEXEC
#endif
                  , 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

void fatal(const Error& err) {
  note("stopped: {}", err.message());
  // Standard error first: a GUI-less run (CI, a terminal) must still see why.
  plat::alert("The installer stopped: " + err.message() + "\n\nDetails: " + logPath());
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so that is done here.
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
