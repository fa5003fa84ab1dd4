#include "diagnostics.h"

#include <cerrno>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/note.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {

namespace {
std::atomic<int64_t> runningTree{0};
void killRunningTree() {
  if (int64_t p = runningTree.exchange(0)) term::Kill(p);
}
}  // namespace

void setRunningTree(int64_t pid) { runningTree = pid; }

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

// The platform's code notes through this log too.
static const bool platformNotes = (plat::setNoteSink(&noteLine), true);

void fatal(const Error& err) {
  note("stopped: {}", err.message());
  killRunningTree();  // before the message box, which waits for the user
  // Standard error first: a GUI-less run (CI, a terminal) must still see why.
  plat::alert(trf("The installer stopped: {}", err.message()) + "\n\n" + trf("Details: {}", logPath()));
  std::fflush(nullptr);
  std::_Exit(1);
}

namespace {

// An exception no handler takes ends here before any unwinding (the guard has no catch for
// that reason): the stack is still the thrower's.
[[noreturn]] void onTerminate() {
  std::string trace = plat::stackTrace();
  std::string what = "terminate called without an exception";
  if (std::exception_ptr ex = std::current_exception()) {
    try {
      std::rethrow_exception(ex);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown failure";
    }
  }
  note("panic: {}\n{}", what, trace);
  fatal(Error(what));
}

// Not safe for a signal handler in the strict sense: the process is lost anyway, and the
// entry is worth the risk.
void onCrash(int sig) {
  note("crash: signal {}\n{}", sig, plat::stackTrace());
  killRunningTree();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);  // the default action came back to us (Windows' may)
}

}  // namespace

void installGuard() {
  std::set_terminate(onTerminate);
  plat::catchCrashes(onCrash);
}

}  // namespace vessora
