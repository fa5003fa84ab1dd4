// A build without a window, for servers and port authors' CI: what the log gets goes to
// standard output as it comes; a terminal also sees the download progress on one line.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app.h"
#include "platform/platform.h"

namespace vessora {

int runInTerminal(App& a) {
  bool tty = plat::stdoutIsTerminal();
  std::mutex outMu;
  bool lineShown = false;  // the progress line is on screen and the next output replaces it
  auto write = [&](std::string_view s) {
    std::lock_guard l(outMu);
    if (lineShown) std::fputs("\r\x1b[K", stdout);
    lineShown = false;
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  };
  auto fail = [&](const std::string& why) {
    write(why + "\n");
    return 1;
  };
  if (!a.m.isGame(a.st.game))
    return fail(a.m.game.name + " was not found: choose its folder in the window once, or keep it where " +
                "the installer looks (run with a display to see where).");
  if (const Preflight& p = a.preflight(); !p.problem.empty()) return fail(p.problem);
  else if (!p.warning.empty()) write(p.warning + "\n");

  std::atomic<bool> stop{false};
  plat::onCloseSignals(&stop);
  a.echo = write;
  write("Building " + a.m.title + " in " + a.repoDir() + "\n");
  a.build();
  if (!a.job) return fail("The build could not start.");
  std::string shown;
  bool stopping = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (stop && !stopping) {
      stopping = true;
      write("Stopping: the setup and what it started are being ended\u2026\n");
      a.job->cancel();
    }
    a.Update();
    if (a.endSeen) break;
    if (!tty) continue;
    std::lock_guard l(outMu);
    if (a.view.transfer == shown && (lineShown || shown.empty())) continue;
    shown = a.view.transfer;
    std::fputs(shown.empty() ? "\r\x1b[K" : ("\r" + shown + "\x1b[K").c_str(), stdout);
    lineShown = !shown.empty();
    std::fflush(stdout);
  }
  a.echo = nullptr;
  if (stopping || a.view.code == -2) {
    write("Stopped.\n");
    return 130;
  }
  if (a.scr == doneScreen) {
    write("Built. Start it with:\n");
    for (auto& l : a.launchers) write("  " + l + "\n");
    return 0;
  }
  write("Log: " + a.logPath + "\n");
  return fail(a.view.reason.empty() ? "The build failed." : a.view.reason);
}

}  // namespace vessora
