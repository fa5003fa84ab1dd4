// The desktop on POSIX systems: X11's scale, signals, launchers, the folder dialog and
// freedesktop shortcuts.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>

#include "platform/desktopentry.h"
#include "platform/shortcuts.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora::plat {

bool hasDisplay() { return !getEnv("DISPLAY").empty() || !getEnv("WAYLAND_DISPLAY").empty(); }

// Read from the X resource database through a libX11 loaded only for this, so that it
// is no link dependency.
double desktopScale() {
  if (getEnv("DISPLAY").empty()) return 0;
  void* x = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (!x) return 0;
  using Open = void* (*)(const char*);
  using Res = char* (*)(void*);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(dlsym(x, "XOpenDisplay"));
  auto res = reinterpret_cast<Res>(dlsym(x, "XResourceManagerString"));
  auto close = reinterpret_cast<Close>(dlsym(x, "XCloseDisplay"));
  double scale = 0;
  if (open && res && close) {
    if (void* d = open(nullptr)) {
      if (const char* db = res(d)) {
        std::string text = db;
        auto at = text.find("Xft.dpi:");
        if (at != std::string::npos) {
          double dpi = std::strtod(text.c_str() + at + 8, nullptr);
          if (dpi >= 48 && dpi <= 384) scale = dpi / 96;
        }
      }
      close(d);
    }
  }
  dlclose(x);
  return scale;
}

namespace {
std::atomic<bool> closeFlag{false};
int signalPipe[2] = {-1, -1};  // a byte for each close signal, for CloseWake
void onSignal(int) {
  int e = errno;
  closeFlag.store(true);
  if (signalPipe[1] >= 0) (void)!::write(signalPipe[1], "s", 1);  // full: a wake is due anyway
  errno = e;
}
}  // namespace

std::atomic<bool>& onCloseSignals() {
  if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) signalPipe[0] = signalPipe[1] = -1;
  struct sigaction sa{};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // A closed terminal or ssh session ends a build as a request to stop does: the
  // setup's tree is killed and the log gets its trailer.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // children get the default back when they start
  return closeFlag;
}

CloseWake::CloseWake(std::function<void()> wake) {
  if (signalPipe[0] < 0 || ::pipe2(quit_, O_CLOEXEC) != 0) return;
  t_ = std::jthread([this, wake = std::move(wake)] {
    for (;;) {
      pollfd f[2] = {{signalPipe[0], POLLIN, 0}, {quit_[0], POLLIN, 0}};
      if (::poll(f, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (f[1].revents) return;
      char b[64];
      while (::read(signalPipe[0], b, sizeof b) > 0) {
      }
      wake();
    }
  });
}

CloseWake::~CloseWake() {
  if (t_.joinable()) {
    (void)!::write(quit_[1], "q", 1);
    t_.join();
  }
  for (int& fd : quit_)
    if (fd >= 0) ::close(fd);
}

const std::vector<std::string>& launcherExts() {
  static const std::vector<std::string> exts{".sh", ".command"};
  return exts;
}

term::Command launcherCommand(const std::string& p) {
  term::Command c = term::MakeCommand("/bin/sh", {p});
  c.dir = dirName(p);
  return c;
}

term::Command openCommand(const std::string& path) { return term::MakeCommand("xdg-open", {path}); }

Result<term::Command> folderDialog(const std::string& title) {
  term::Command c;
  if (!lookPath("zenity").empty()) c = term::MakeCommand("zenity", {"--file-selection", "--directory", "--title", title});
  else if (!lookPath("kdialog").empty())
    c = term::MakeCommand("kdialog", {"--getexistingdirectory", homeDir(), "--title", title});
  else return fail("No folder dialog is available: install zenity or kdialog.");
  c.extraEnv["PICK_TITLE"] = title;
  return c;
}

Result<std::string> makeShortcuts(const std::vector<std::string>& launchers, const std::string& name,
                                  const std::string& icon) {
  std::string home = homeDir();
  if (home.empty()) home = ".";
  std::vector<std::string> folders{joinPath(home, ".local", "share", "applications")};
  std::string out;
  auto rc = term::MakeCommand("xdg-user-dir", {"DESKTOP"}).Run(&out);
  if (rc && *rc == 0) {
    std::string d = trimSpace(out);
    if (!d.empty() && std::filesystem::is_directory(d)) folders.push_back(d);
  }
  std::string iconCopy = desktopIcon(home, name, icon);
  for (auto& l : launchers) {
    std::string title = baseName(l);
    title.resize(title.size() - extOf(l).size());
    std::string entry = desktopEntry(title, l, iconCopy);
    for (auto& f : folders) {
      std::error_code ec;
      std::filesystem::create_directories(f, ec);  // a failure shows when the file is made
      std::string file = joinPath(f, name + "-" + slug(title) + ".desktop");
      auto made = File::create(file, 0755);
      Error err = made ? made->write(entry) : made.error();
      if (made) {
        Error closed = made->close();
        if (!err) err = closed;
      }
      if (!err) err = setMode(file, 0755);
      if (err) return fail(err);
    }
  }
  return tr("The shortcuts are in your applications menu and on the desktop.");
}

}  // namespace vessora::plat
