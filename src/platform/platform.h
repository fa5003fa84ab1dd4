// What the installer needs of the operating system, one contract for every system;
// posix/ and windows/ hold the two sides, chosen when the program is built.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "term/term.h"

namespace vessora::plat {

// Empty when the folder is not available.
std::string configDir();  // Windows: roaming AppData; elsewhere $XDG_CONFIG_HOME or ~/.config
std::string homeDir();
std::string tempDir();    // always a folder; $TMPDIR or /tmp elsewhere
// Where downloaded archives are kept between builds: %LOCALAPPDATA%\vessora\cache on
// Windows, $XDG_CACHE_HOME/vessora/archives (or ~/.cache/...) elsewhere. Empty when unknown.
std::string cacheDir();
// The player's own data of the installer (backups of kept files): %LOCALAPPDATA%\vessora on
// Windows, $XDG_DATA_HOME/vessora (or ~/.local/share/vessora) elsewhere. Empty when unknown.
std::string dataDir();

// This process's id, and whether a process of that id is running now.
long long processId();
bool processAlive(long long pid);

// The proxies the system's settings name for url, in Windows' form (a list and the names
// that bypass it; fetch's pickProxy reads them), or empty lists to go direct or to leave
// it to libcurl's reading of the environment (everywhere but Windows, whose users set
// their proxy in the system's settings).
struct ProxyList {
  std::string list, bypass;
};
ProxyList proxyListFor(const std::string& url);

// Error message box (no owner, caption "vessora installer"); also written to standard error.
void alert(const std::string& text);
// The calling thread's stack, one frame a line from the caller of this function outwards:
// module and offset (module+0x1a2b on Windows), with the symbol's name where the system
// knows one. Best effort: empty where the system gives none.
std::string stackTrace();
// Sends the signals of a crash (SIGSEGV, SIGFPE, SIGILL, SIGABRT, and SIGBUS where there is
// one) to handler, and makes stackTrace ready to run inside it.
void catchCrashes(void (*handler)(int));

// A REG_SZ or REG_EXPAND_SZ value named ROOT\key path\value name; empty elsewhere and on any failure.
std::string regValue(const std::string& p);
// The same value, telling a value that is not there from one that could not be read.
struct RegRead {
  enum State { absent, unreadable, present } state = absent;
  std::string value;
};
RegRead regRead(const std::string& p);
// The login name of the user running the installer; empty when unknown.
std::string userName();
// The system and its version, for reports: "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64 x86_64".
std::string systemText();
// Steam installation roots in the order they are tried (may hold empty entries).
std::vector<std::string> steamRoots();
// Where folders start: the drives (C:\\, D:\\) on Windows; elsewhere / and the mount
// points of removable and extra drives (/media, /run/media, /mnt).
std::vector<std::string> drives();
// Steam runs now: the process its own records name is alive and is Steam (Steam rewrites
// its files when it ends, so nothing of its may be written meanwhile).
bool steamRunning();
#ifndef _WIN32
// The same from the pid file Steam writes, asking procRoot (/proc) what that process is.
bool steamRunning(const std::string& pidFile, const std::string& procRoot);
#endif

void setEnv(const std::string& name, const std::string& value);
std::string getEnv(const std::string& name);

// "windows"/"linux"/... and "amd64"/"arm64"/... of the running build.
const char* osName();
const char* archName();

// Full path of a program found on PATH (PATHEXT on Windows), or empty. A name with a
// folder in it names the file itself (on Windows also with an extension PATHEXT lacks).
std::string lookPath(const std::string& name);

// True when running under Wine (Windows builds only).
bool underWine();

// A display to open a window on.
bool hasDisplay();
// Standard output goes to a terminal (a console on Windows).
bool stdoutIsTerminal();
// What standard input holds, waiting at most ms: the bytes read (up to n), 0 when nothing
// came, -1 at its end. Windows builds never read it (their builds run in the window).
long readInput(char* buf, size_t n, int ms);
// The scale the desktop asks of programs (Xft.dpi / 96 on X11); 0 when it says nothing.
double desktopScale();
// From now on, the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP) set the
// flag returned instead, which lives as long as the program; a closed standard output
// (SIGPIPE) ends nothing: the write fails instead.
std::atomic<bool>& onCloseSignals();
// Calls wake on a thread of its own each time one of those signals comes, from now until
// it goes: a signal handler may not call into the window system, so a loop that sleeps
// in its event wait learns of the request through this. Nothing where no signal comes.
class CloseWake {
 public:
  explicit CloseWake(std::function<void()> wake);
  ~CloseWake();
  CloseWake(const CloseWake&) = delete;
  CloseWake& operator=(const CloseWake&) = delete;

 private:
  int quit_[2] = {-1, -1};
  std::jthread t_;
};

// File name extensions of the launchers this system runs, lower case.
const std::vector<std::string>& launcherExts();
// The hidden child that starts a launcher: cmd's start with an empty title and the file
// name, in the launcher's folder, on Windows; /bin/sh with the full path elsewhere.
term::Command launcherCommand(const std::string& p);
// The hidden child that opens a file, folder or web page with its default program.
term::Command openCommand(const std::string& path);
// The system's folder dialog as a hidden child that prints the picked folder; an error
// naming what to install when there is none.
Result<term::Command> folderDialog(const std::string& title);
// Puts shortcuts to the launchers where this system's users look for them (name: the
// port's short name, for file names; icon: the port's icon picture in the build folder, or
// empty). Gives the sentence to show when they are made.
Result<std::string> makeShortcuts(const std::vector<std::string>& launchers, const std::string& name,
                                  const std::string& icon);

}  // namespace vessora::plat
