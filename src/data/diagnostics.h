// The diagnostics log (launcher.log), and the ends a program must not survive: fatal
// errors, panics and crashes, each logged with the setup's process tree killed first.
#pragma once
#include <fmt/format.h>

#include <cstdint>
#include <string>

#include "core/error.h"

namespace vessora {

// Full path of the diagnostics log, launcher.log; creates its folder on the way.
std::string logPath();
// Local RFC 3339 time to the second, with "Z" for UTC.
std::string timestamp();
// Appends one time-stamped line to the diagnostics log in a single write; never fails.
void noteLine(const std::string& msg);
template <class... A>
void note(fmt::format_string<A...> f, A&&... a) {
  noteLine(fmt::format(f, std::forward<A>(a)...));
}

// Logs, tells the user in a message box and standard error, exits with code 1; the
// setup's process tree, when one runs, is killed first.
[[noreturn]] void fatal(const Error& err);
// The setup's process tree while one runs (0: none). An end by fatal, a panic or a crash
// kills it, as closing the window does: a build must not go on with no one to show it.
void setRunningTree(int64_t pid);
// The entry point's catch-all, for the rest of the process: an exception no one catches
// (on any thread) is logged as "panic: <what>" with the stack where it was thrown, then
// fatal; a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) is logged as "crash: signal
// <n>" with the stack where it happened, and then ends the process as that signal does.
void installGuard();

}  // namespace vessora
