// A build without a window, for servers and port authors' CI: what the log gets goes to
// standard output as it comes, as plain text; a terminal also sees the download progress
// on one line, and what the user types reaches the setup.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/cpu.h"
#include "fetch/progresslines.h"
#include "game/gamecopy.h"
#include "game/notfound.h"
#include "text/i18n.h"
#include "session.h"
#include "platform/platform.h"
#include "platform/files.h"

namespace vessora {

int runInTerminal(Session& a) {
  bool tty = plat::stdoutIsTerminal();
  std::atomic<bool>& stop = plat::onCloseSignals();
  std::atomic<bool> outputGone{false};  // standard output was closed: nobody reads on
  std::mutex outMu;
  bool lineShown = false;  // the progress line is on screen and the next output replaces it
  term::TextOnly plain;    // the user's terminal is driven by nobody but the user
  auto put = [&](std::string_view s) {
    if (outputGone) return;
    if (std::fwrite(s.data(), 1, s.size(), stdout) != s.size() || std::fflush(stdout) != 0) outputGone = true;
  };
  auto write = [&](std::string_view s) {
    std::lock_guard l(outMu);
    if (lineShown) put("\r\x1b[K");
    lineShown = false;
    put(plain.Feed(s));
  };
  auto fail = [&](const std::string& why) {
    write(why + "\n");
    return 1;
  };
  if (std::string no = cpuProblem(a.m->cpu); !no.empty()) return fail(no);
  if (!a.m->isGame(a.st.game)) {
    std::string why = notFoundText(*a.m, placesFor(a));
    return fail(why.substr(0, why.size() - 1));
  }
  if (!a.m->versions.empty()) {
    // The copy's version, hashed once: the session keeps its stamps in the state file.
    for (int shown = -1; a.tick(), a.checkCopy(), !a.copy().done;) {
      if (stop) {
        write(tr("Stopped.") + "\n");
        return 130;
      }
      if (int pct = static_cast<int>(a.copy().frac * 100); tty && pct != shown) {
        shown = pct;
        std::lock_guard l(outMu);
        put("\r" + trf("Checking your copy\u2026 {} %", pct) + "\x1b[K");
        lineShown = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const CopyVerdict& v = a.copy().verdict;
    if (!v.problem.empty()) return fail(v.problem);
    if (!v.warning.empty()) write(v.warning + "\n");
    else write(trf("Your copy: {}", copyHeadline(v.version, a.found)) + "\n");
  }
  if (std::string no = a.buildRefusal(); !no.empty()) return fail(no);
  for (auto& w : checkRoot(*a.m, a.repoDir()).warnings) write(w + "\n");

  // A pipe (a CI log) gets no empty line: what the setup spaced its output with on a
  // screen only stretches the log out there.
  bool atLineStart = true;
  a.echo = [&](std::string_view s) {
    if (tty) return write(s);
    std::string kept;
    kept.reserve(s.size());
    for (char c : s) {
      if (c == '\n' && atLineStart) continue;
      kept += c;
      atLineStart = c == '\n';
    }
    write(kept);
  };
  write(trf("Building {} in {}", a.m->title, a.repoDir()) + "\n");
  a.build();
  while (a.buildPending()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    a.tick();
  }
  if (!a.run.job()) return fail(a.msg.empty() ? tr("The build could not start.") : a.msg);
  // What the user types goes to the setup's terminal, and the end of it as the end of input.
  std::jthread typing([&a, job = a.run.job()](std::stop_token st) {
    char buf[4096];
    while (!st.stop_requested()) {
      long n = plat::readInput(buf, sizeof buf, 100);
      if (n < 0) {
        job->endInput();
        return;
      }
      if (n > 0) job->type(std::string_view(buf, static_cast<size_t>(n)));
    }
  });
  std::string shown;
  ProgressLines tenths;  // a pipe gets a line at each tenth, not the redrawn one
  bool stopping = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A closed terminal, Ctrl+C, a request to end and an output nobody reads all stop it
    // the same way: the setup's tree killed, the log ended, nothing left behind.
    if ((stop || outputGone) && !stopping) {
      stopping = true;
      write(tr("Stopping: the setup and what it started are being ended\u2026") + "\n");
      a.run.cancel();
    }
    a.tick();
    if (a.run.endSeen()) break;
    if (!tty) {
      if (auto l = tenths.next(a.view().transfer, a.view().transferFrac)) write(term::TextOnly().Feed(*l) + "\n");
      continue;
    }
    std::lock_guard l(outMu);
    if (a.view().transfer == shown && (lineShown || shown.empty())) continue;
    shown = a.view().transfer;
    put(shown.empty() ? "\r\x1b[K" : "\r" + term::TextOnly().Feed(shown) + "\x1b[K");
    lineShown = !shown.empty();
  }
  typing.request_stop();
  typing.join();
  a.echo = nullptr;
  write(plain.Flush());
  if (stopping || a.view().code == -2) {
    write(tr("Stopped.") + "\n");
    return 130;
  }
  if (a.buildSucceeded()) {
    write(tr("Built. Start it with:") + "\n");
    for (auto& l : a.launchers) write("  " + l + "\n");
    return 0;
  }
  if (fileExists(a.logPath())) write(trf("Log: {}", a.logPath()) + "\n");
  // The reason stays the last line; a hint, when the output gave one, ends it.
  std::string why = a.view().reason.empty() ? tr("The build failed.") : a.view().reason;
  return fail(a.view().hint.empty() ? why : why + " " + a.view().hint);
}

}  // namespace vessora
