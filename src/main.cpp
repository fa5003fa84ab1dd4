// The entry point: flags, the guard, the tour, the window loop or the terminal build, and
// the application's end.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/app.h"
#include "core/buildinfo.h"
#include "engine/window.h"
#include "data/diagnostics.h"
#include "app/flags.h"
#include "core/paths.h"
#include "text/i18n.h"
#include "text/language.h"
#include "platform/platform.h"
#include "platform/system.h"

using namespace vessora;

static int run(int argc, char** argv, const Flags& f, const std::string& lang) {
  note("start {} {} ({})", argc > 0 ? argv[0] : "", version, commit);
  note("texts in {}", lang);
  if (f.update) {
    auto s = newSession();
    if (!s) fatal(s.error());
    return updateInTerminal(**s);
  }
  auto made = newApp();
  if (!made) fatal(made.error());
  // Goes at the end of this function, after its build and background tasks have ended.
  std::unique_ptr<App> app = std::move(*made);
  App& a = *app;
  // A port author's CI names the game and the choices instead of a Steam library.
  if (int bad = checkFlags(f, *a.s.m, std::cerr); bad >= 0) return bad;
  if (!f.game.empty()) {
    std::error_code ec;
    auto full = std::filesystem::absolute(pathOf(f.game), ec).lexically_normal().u8string();
    a.s.st.game = ec ? f.game : std::string(full.begin(), full.end());
    a.s.found = trNoop("Chosen by you");
  }
  if (f.choices) a.s.st.picked = *f.choices;
  // The tour needs no window: it draws at the scale the window would have.
  if (!f.shots.empty()) {
    double k = scaleOverride();
    if (Error e = runTour(a, f.shots, k > 0 ? k : 1, Tour{f.own, f.ownLog})) fatal(e);
    return 0;
  }
  // Without a display a build runs in the terminal; nothing else can.
  if (f.build && !plat::hasDisplay()) return runInTerminal(a.s);
  if (f.build) a.s.build();
  std::string v = version;
  if (!v.empty() && v[0] == 'v') {
    a.s.checkRelease(v);
    a.s.findPrevious();
  }
  std::string title = a.s.m->title + " \u2014 vessora installer " + v;
  if (Error e = runWindow(a, title)) fatal(e);
  return 0;
}

// Also reached from WinMain on Windows, with the arguments in UTF-8.
int vessoraMain(int argc, char** argv) {
  installGuard();
  std::string lang = useWantedLanguage(wantedLanguages(plat::getEnv("VESSORA_LANG"), plat::preferredLanguages()));
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  FlagResult fr = parseFlags(args, std::cout, std::cerr);
  if (fr.exit >= 0) return fr.exit;
  // Asked by an installer that is about to put this file in its place: nothing is written.
  if (fr.flags.selfTest) return selfTest();
  // No catch here: the guard logs a failure with the stack it was thrown on.
  int code = run(argc, argv, fr.flags, lang);
  // Only the waiters of started launchers may still run: they end with the process.
  std::fflush(nullptr);
  std::_Exit(code);
}

#ifndef _WIN32
// On Windows the entry is WinMain (platform/windows/winmain.cpp): a main here would be
// taken by mingw-w64's start-up instead, with arguments in the ANSI code page.
int main(int argc, char** argv) { return vessoraMain(argc, argv); }
#endif
