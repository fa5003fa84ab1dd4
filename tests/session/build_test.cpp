// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "app/app.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "server.h"
#include "util.h"

using namespace vessora;

namespace {

std::string manifestWith(const std::string& setup) {
  return R"({"title":"Port","repo":"o/port","game":{"name":"G","files":["g.exe"]},
    "sources":[{"repo":"o/tool","ref":"main","dir":"tool"}],
    "choices":[{"id":"one","label":"One"},{"id":"two","label":"Two"},{"id":"three","label":"Three"}],
    "setup":)" + setup + R"(,"play":"Port*"})";
}
const char* kSetup = R"({"linux":["sh","setup.sh","{game}","--pick={choices}"],"windows":["cmd","/c","Setup.cmd"]})";

struct BuildEnv {
  vt::FakeHome h;
  vt::Server s;
  vt::TempDir zips;
  vt::FakeInput in;
  std::unique_ptr<App> a;
  std::string game;

  explicit BuildEnv(const std::string& script, const std::string& setup = kSetup) {
    game = h.home() + "/Games/G";
    vt::writeFile(game + "/g.exe", "");
    serve("/o/port/archive/.zip", {{"port-x/setup.sh", script, 0100755}, {"port-x/src/main.c", "int main(){}"}});
    serve("/o/tool/archive/main.zip", {{"tool-main/tool.txt", "tool"}});
    s.start();
    ::setenv("VESSORA_ARCHIVE_BASE", s.base().c_str(), 1);
    vt::writeFile(h.cfg() + "/vessora-launcher/port.json", "{\"game\": \"" + game + "\"}");
    a = vt::makeApp(manifestWith(setup));
    a->attach(&in);
  }
  ~BuildEnv() {
    a.reset();  // its jobs end before the server and folders go
    ::unsetenv("VESSORA_ARCHIVE_BASE");
  }
  void serve(const std::string& path, const std::vector<vt::ZipEntry>& entries) {
    std::string z = zips / std::to_string(std::hash<std::string>()(path));
    vt::makeZip(z, entries);
    std::string body = vt::readFile(z);
    s.srv.Get(path, [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "application/zip"); });
  }
  // Ticks the app until the build has left the work screen (or the time is up).
  bool runToEnd(double seconds = 30) {
    return vt::waitFor(
        [&] {
          a->Update();
          return a->s.scr != workScreen;
        },
        seconds);
  }
  std::string log() { return vt::readFile(a->s.logPath()); }
  // Starts a build whose second download stalls until release is set; returns once it
  // is under way, with the build's log path.
  std::string buildStalled(std::atomic<bool>& release) {
    s.serveStalled("/o/tool/archive/slow.zip", release);
    vt::editManifest(a->s, [&](Manifest& m) { m.sources[0].ref = "slow"; });
    vt::build(a->s);
    std::string path = a->s.logPath();
    EXPECT_TRUE(vt::waitFor([&] { return vt::readFile(path).find("Downloading o/tool (slow)") != std::string::npos; }, 10));
    return path;
  }
  std::string root() { return h.home() + "/vessora"; }
};

}  // namespace

TEST(Build, Outcomes) {
  struct {
    std::string name, script;
    Screen screen;
    std::string reason;
    int code;
  } cases[] = {
      {"success",
       "echo '[1/2] Preparing'; printf '50%%\\r100%%\\n'; echo '[2/2] Writing the launcher';"
       "printf '#!/bin/sh\\necho played > \"$HOME/played\"\\n' > 'Port (vessora).sh'; exit 0",
       doneScreen, "", 0},
      {"stated reason", "echo 'progress'; echo 'oh no. Setup stopped: the compiler broke.  '; echo after; exit 1", failScreen,
       "The compiler broke.", 1},
      {"accented reason", "echo 'Setup stopped: \xc3\xa9" "chec complet.'; exit 4", failScreen, "\xc3\x89" "chec complet.", 4},
      {"plain exit code", "echo 'Setup stopped:'; exit 2", failScreen, "The setup ended with exit code 2.", 2},
      {"no launcher", "echo done; exit 0", failScreen, "", 0},
      {"lines ended with CR LF", "printf 'one\\r\\nSetup stopped: the disk is full.\\r\\n'; exit 7", failScreen,
       "The disk is full.", 7},
      {"killed by a signal", "kill -KILL $$", failScreen, "The setup ended with exit code 137.", 137},
      {"megabytes without a line feed",
       "head -c 3000000 /dev/zero | tr '\\0' x; printf '\\nSetup stopped: it said too much.\\n'; exit 5", failScreen,
       "It said too much.", 5},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuildEnv e(c.script);
    vt::build(e.a->s);
    EXPECT_EQ(e.a->s.scr, workScreen);
    ASSERT_TRUE(e.runToEnd());
    EXPECT_EQ(e.a->s.scr, c.screen);
    EXPECT_EQ(e.a->s.view().reason, c.reason);
    std::string log = e.log();
    EXPECT_TRUE(log.starts_with("vessora installer: o/port at , linux/")) << log;
    EXPECT_NE(log.find("\ngame: " + e.game + "\nbuilding in: " + e.root() + "/port\n"), std::string::npos);
    EXPECT_NE(log.find("Downloading o/port ()\nFrom 127.0.0.1:" + std::to_string(e.s.port) + "\nDownloading o/tool (main)\nFrom 127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find("\n> sh setup.sh " + e.game + " --pick=\n"), std::string::npos) << log;
    std::regex trailer("\n== exit code " + std::to_string(c.code) + " after \\d+s\n$");
    EXPECT_TRUE(std::regex_search(log, trailer)) << log;
    EXPECT_EQ(vt::readFile(e.root() + "/tool/tool.txt"), "tool");
    EXPECT_EQ(e.a->s.view().pid, 0);
    std::string diag = vt::readFile(e.h.cfg() + "/vessora-launcher/launcher.log");
    EXPECT_NE(diag.find("setup exit " + std::to_string(c.code) + ": " + c.reason + " (its output: " + e.a->s.logPath() + ")"),
              std::string::npos)
        << diag;
    if (c.name == "lines ended with CR LF") EXPECT_NE(log.find("\none\nSetup stopped: the disk is full.\n\n=="), std::string::npos) << log;
    if (c.name == "megabytes without a line feed") {
      // the screen keeps the line's end, marked as cut; the log keeps all of it
      auto lines = e.a->s.run.job()->allLines();
      EXPECT_EQ(lines[lines.size() - 3], std::string(Output::cutMark) + std::string(Output::maxLine, 'x'));
      EXPECT_NE(log.find(std::string(3000000, 'x') + "\nSetup stopped:"), std::string::npos);
    }
    if (c.screen == doneScreen) {
      ASSERT_EQ(e.a->s.launchers.size(), 1u);
      EXPECT_EQ(e.a->s.launchers[0], e.root() + "/port/Port (vessora).sh");
      EXPECT_NE(log.find("50%\n100%\n"), std::string::npos);
      e.a->s.flushSaves();
      EXPECT_NE(vt::readFile(e.a->s.stPath).find("\"built\": \"\""), std::string::npos);
      EXPECT_EQ(e.a->s.view().step, 2);
    }
  }
}

// Every folder a build makes (the root, its logs, the unpacked sources) is 0755 less the
// umask; an umask of 0 tells that apart from the default 0777.
TEST(Build, FoldersAreMade0755) {
  struct Umask {
    mode_t old = ::umask(0);
    ~Umask() { ::umask(old); }
  } anyMode;
  BuildEnv e("exit 0");
  vt::build(e.a->s);
  ASSERT_TRUE(e.runToEnd());
  ASSERT_TRUE(vt::exists(e.root() + "/tool/tool.txt"));
  for (std::string dir : {"", "/logs", "/port", "/port/src", "/tool"}) {
    struct stat st;
    ASSERT_EQ(::stat((e.root() + dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << e.root() + dir;
  }
}

TEST(Build, EarlyFailures) {
  {
    BuildEnv e("exit 0");
    ::setenv("VESSORA_ARCHIVE_BASE", (e.s.base() + "/nowhere").c_str(), 1);
    vt::build(e.a->s);
    ASSERT_TRUE(e.runToEnd());
    EXPECT_EQ(e.a->s.scr, failScreen);
    EXPECT_EQ(e.a->s.view().reason, "o/port is not on 127.0.0.1:" + std::to_string(e.s.port) + ": the revision may be gone.");
    EXPECT_NE(e.log().find("downloading o/port: 404 Not Found\n"), std::string::npos);
    EXPECT_NE(e.log().find("== exit code -1 after"), std::string::npos);
  }
  {
    // the second source fails: the first stays unpacked, the setup never runs
    BuildEnv e("touch ran; exit 0");
    e.s.srv.stop();
    e.s.t.join();
    vt::Server s2;
    std::string port = vt::readFile(e.zips / std::to_string(std::hash<std::string>()("/o/port/archive/.zip")));
    s2.srv.Get("/o/port/archive/.zip", [port](const httplib::Request&, httplib::Response& r) { r.set_content(port, "application/zip"); });
    s2.start();
    ::setenv("VESSORA_ARCHIVE_BASE", s2.base().c_str(), 1);
    vt::build(e.a->s);
    ASSERT_TRUE(e.runToEnd());
    EXPECT_EQ(e.a->s.view().reason, "o/tool is not on 127.0.0.1:" + std::to_string(s2.port) + ": the revision may be gone.");
    EXPECT_TRUE(vt::exists(e.root() + "/port/setup.sh"));
    EXPECT_FALSE(vt::exists(e.root() + "/port/ran"));
  }
  {
    BuildEnv e("exit 0", R"({"windows":["cmd"],"default":["sh"],"linux":[]})");
    vt::build(e.a->s);
    ASSERT_TRUE(e.runToEnd());
    EXPECT_EQ(e.a->s.view().reason, "This installer has no setup command for linux.");
  }
  {
    BuildEnv e("exit 0", R"({"default":["no-such-setup-program","x"]})");
    vt::build(e.a->s);
    ASSERT_TRUE(e.runToEnd());
    EXPECT_TRUE(e.a->s.view().reason.starts_with("Could not start the setup: ")) << e.a->s.view().reason;
    EXPECT_NE(e.log().find("no-such-setup-program"), std::string::npos);
  }
  {
    // the game folder fails the test: nothing starts, and the line at the bottom says why
    BuildEnv e("exit 0");
    e.a->s.st.game = e.h.home();
    vt::build(e.a->s);
    EXPECT_EQ(e.a->s.scr, startScreen);
    EXPECT_EQ(e.a->s.logPath(), "");
    EXPECT_EQ(e.a->s.msg, "G was not found: choose its folder first.");
  }
}

TEST(Build, ReasonsNameTheirCause) {
  // Only a connection that failed blames the internet; each local cause has its sentence.
  struct {
    const char* name;
    std::function<void(BuildEnv&)> arrange;
    std::string reason;  // {port}: the test server's port, {root}: the build root
  } cases[] = {
      {"refused connection", [](BuildEnv&) { ::setenv("VESSORA_ARCHIVE_BASE", "http://127.0.0.1:1", 1); },
       "Could not download o/port. Check the internet connection and try again."},
      {"a web page instead", [](BuildEnv& e) {
         e.s.srv.Get("/o/tool/archive/page.zip", [](const httplib::Request&, httplib::Response& r) {
           r.set_content("<!doctype html><p>Sign in to continue</p>", "text/html; charset=utf-8");
         });
         vt::editManifest(e.a->s, [&](Manifest& m) { m.sources[0].ref = "page"; });
       }, "The download of o/tool is not a zip archive: 127.0.0.1:{port} sent a web page."},
      {"no top folder", [](BuildEnv& e) {
         e.serve("/o/tool/archive/flat.zip", {{"tool.txt", "tool"}});
         vt::editManifest(e.a->s, [&](Manifest& m) { m.sources[0].ref = "flat"; });
       }, "The archive of o/tool has no top folder."},
      {"a file where a folder goes", [](BuildEnv& e) { vt::writeFile(e.root() + "/port/src", "an old file"); },
       "Could not unpack o/port: {root}/port/src is a file where the new sources need a folder. Move or delete it, then "
       "build again."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuildEnv e("exit 0");
    c.arrange(e);
    vt::build(e.a->s);
    ASSERT_TRUE(e.runToEnd());
    std::string want = c.reason;
    for (auto [from, to] : {std::pair<std::string, std::string>{"{port}", std::to_string(e.s.port)}, {"{root}", e.root()}})
      if (auto at = want.find(from); at != std::string::npos) want.replace(at, from.size(), to);
    EXPECT_EQ(e.a->s.view().reason, want);
  }
}

TEST(Build, OneBuildAtATimeInARoot) {
  BuildEnv e("sleep 1; printf '#!/bin/sh\\n' > 'Port (vessora).sh'; exit 0");
  std::filesystem::create_directories(e.root());
  // Another installer (another process) builds there: Build is refused with the reason.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t other = ::fork();
  if (other == 0) {
    bool busy = false;
    auto lk = FileLock::take(buildLockPath(e.root()), busy);
    char c = lk ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  vt::build(e.a->s);
  EXPECT_EQ(e.a->s.scr, startScreen);
  EXPECT_EQ(e.a->s.msg, "Another installer is building in this folder.");
  e.a->s.watch();
  EXPECT_EQ(e.a->s.preflight().problem, "Another installer is building in this folder.");
  // The other one ends (a crash is the same to the lock): building goes ahead.
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The lock is asked about again after two seconds, and the still window wakes for that.
  e.a->s.watch();
  EXPECT_EQ(e.a->s.preflight().problem, "Another installer is building in this folder.");
  auto due = e.a->due();
  EXPECT_LE(due, Steady::now() + std::chrono::seconds(2));
  EXPECT_GT(due, Steady::now() + std::chrono::seconds(1));
  e.a->s.ahead += std::chrono::seconds(2);
  e.a->s.watch();
  EXPECT_EQ(e.a->s.preflight().problem, "");
  // With nothing in the way, the next probe is the folder's own, half a minute on.
  EXPECT_GT(e.a->due(), Steady::now() + std::chrono::seconds(20));
  vt::build(e.a->s);
  ASSERT_EQ(e.a->s.scr, workScreen);
  // A second installer that starts all the same (it asked before the first took the
  // lock) finds the root taken when its job begins, and stops with the reason.
  ASSERT_TRUE(vt::waitFor([&] { return vt::readFile(e.a->s.logPath()).find("> sh setup.sh") != std::string::npos; }, 10));
  vt::FakeInput in2;
  auto b = vt::makeApp(manifestWith(kSetup));
  b->attach(&in2);
  vt::build(b->s);
  ASSERT_TRUE(vt::waitFor([&] {
    b->Update();
    return b->s.scr != workScreen;
  }, 10));
  EXPECT_EQ(b->s.scr, failScreen);
  EXPECT_EQ(b->s.view().reason, "Another installer is building in this folder.");
  ASSERT_TRUE(e.runToEnd());
  EXPECT_EQ(e.a->s.scr, doneScreen);
  EXPECT_TRUE(vt::exists(e.root() + "/port/Port (vessora).sh"));
}

// Whatever stands at the lock's path instead of a file, the build is refused: never
// built unlocked, never through a link to somewhere else.
TEST(Build, NoBuildWithoutTheRootsLock) {
  struct {
    std::string name;
    std::function<void(const std::string& lock, const std::string& outside)> arrange;
  } cases[] = {
      {"a folder", [](const std::string& lock, const std::string&) { std::filesystem::create_directories(lock); }},
      {"a dangling link outside",
       [](const std::string& lock, const std::string& outside) {
         std::filesystem::create_symlink(outside + "/made-by-the-lock", lock);
       }},
      {"a link to a file outside",
       [](const std::string& lock, const std::string& outside) {
         vt::writeFile(outside + "/mine.txt", "the user's own");
         std::filesystem::create_symlink(outside + "/mine.txt", lock);
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    BuildEnv e("printf '#!/bin/sh\\n' > 'Port (vessora).sh'; exit 0");
    std::string outside = e.h.home() + "/elsewhere", lock = buildLockPath(e.root());
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(e.root());
    c.arrange(lock, outside);
    auto before = vt::listDir(outside);
    vt::build(e.a->s);
    ASSERT_TRUE(e.runToEnd());
    EXPECT_EQ(e.a->s.scr, failScreen);
    EXPECT_EQ(e.a->s.view().reason, lock + " is not a file the installer made. Move or delete it, then build again.");
    EXPECT_FALSE(vt::exists(e.root() + "/port")) << "nothing was unpacked";
    EXPECT_EQ(vt::listDir(outside), before);
    if (vt::exists(outside + "/mine.txt")) EXPECT_EQ(vt::readFile(outside + "/mine.txt"), "the user's own");
  }
}

TEST(Build, PlaceholdersReachTheSetup) {
  BuildEnv e("printf '%s|' \"$@\" > args; exit 0");
  e.a->s.st.picked = std::vector<std::string>{"three", "ghost", "one"};
  e.a->s.st.game = e.game;
  vt::build(e.a->s);
  ASSERT_TRUE(e.runToEnd());
  EXPECT_EQ(vt::readFile(e.root() + "/port/args"), e.game + "|--pick=one,three|");
  // the picks were saved when the build started
  e.a->s.flushSaves();
  EXPECT_NE(vt::readFile(e.a->s.stPath).find("\"picked\": [\n    \"three\",\n    \"ghost\",\n    \"one\"\n  ]"),
            std::string::npos);
}

TEST(Build, CancelDuringTheSetupThenBuildAgain) {
  BuildEnv e(
      "if [ -f done-step ]; then echo '[2/2] Launcher'; printf 'x' > 'Port (vessora).sh'; exit 0; fi;"
      "echo '[1/2] Long step'; touch done-step; trap '' TERM; (trap '' TERM; sleep 60) & echo $! > child; sleep 60");
  vt::build(e.a->s);
  ASSERT_TRUE(vt::waitFor([&] {
    e.a->Update();
    return e.a->s.view().step == 1 && vt::exists(e.root() + "/port/child") && !vt::readFile(e.root() + "/port/child").empty();
  }, 30));
  long child = std::stol(vt::readFile(e.root() + "/port/child"));
  int64_t pid = e.a->s.view().pid;
  ASSERT_NE(pid, 0);
  std::string firstLog = e.a->s.logPath();
  auto t0 = std::chrono::steady_clock::now();
  e.a->s.cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));  // the kill is not waited for here
  EXPECT_EQ(e.a->s.scr, startScreen);
  EXPECT_EQ(e.a->s.msg, "Stopped. Build again to carry on: finished steps are kept.");
  EXPECT_TRUE(vt::waitFor([&] { return !vt::alive(pid) && !vt::alive(child); }, 10));
  ASSERT_TRUE(vt::waitFor([&] {
    e.a->Update();
    return vt::readFile(firstLog).find("== exit code -2 after") != std::string::npos;
  }, 10));
  for (int i = 0; i < 5; i++) e.a->Update();
  EXPECT_EQ(e.a->s.scr, startScreen);  // never done or fail after a cancel

  vt::build(e.a->s);
  EXPECT_NE(e.a->s.logPath(), firstLog);
  ASSERT_TRUE(e.runToEnd()) << e.log();
  EXPECT_EQ(e.a->s.scr, doneScreen);
  EXPECT_NE(e.log().find("[2/2] Launcher"), std::string::npos);
  EXPECT_EQ(e.log().find("Long step"), std::string::npos);
}

// A Cancel clicked on the work screen in the very tick where the build's end is seen acts
// on the screen the user saw; the build had already succeeded, so its done screen comes.
TEST(Build, ACancelInTheTickOfTheEndLeavesTheDoneScreen) {
  BuildEnv e("echo '[1/1] Launcher'; printf 'x' > 'Port (vessora).sh'; exit 0");
  vt::build(e.a->s);
  ASSERT_TRUE(e.a->s.run.job());
  ASSERT_EQ(e.a->s.run.job()->ended().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The job's end reaches the inbox within the poster's pause after its last post: the
  // click below is then taken in the very tick that brings it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(e.a->s.scr, workScreen);
  e.a->ui.region({10, 10, 40, 40}, act::Cancel{});  // the work screen's Cancel, as last drawn
  e.in.x = e.in.y = 20;
  e.in.held = 1;
  e.a->Update();
  e.in.held = 0;
  for (int i = 0; i < 3; i++) e.a->Update();
  EXPECT_EQ(e.a->s.scr, doneScreen);
  EXPECT_EQ(e.a->s.msg, "");
}

TEST(Build, CancelDuringADownloadStopsTheJob) {
  BuildEnv e("touch ran; exit 0");
  std::atomic<bool> release{false};
  std::string firstLog = e.buildStalled(release);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto t0 = std::chrono::steady_clock::now();
  e.a->s.cancel();
  ASSERT_TRUE(vt::waitFor([&] { return vt::readFile(firstLog).find("== exit code -2") != std::string::npos; }, 5));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  release = true;
  EXPECT_FALSE(vt::exists(e.root() + "/port/ran"));
  for (auto& n : vt::listDir(e.h.tmp())) EXPECT_FALSE(n.starts_with("vessora-")) << n;
}

TEST(Build, CloseKillsTheSetupTreeAndTheAppWaitsForTheJob) {
  BuildEnv e("echo '[1/1] Waiting'; (trap '' TERM HUP; sleep 60) & echo $! > child; sleep 60");
  vt::build(e.a->s);
  ASSERT_TRUE(vt::waitFor([&] {
    e.a->Update();
    return e.a->s.view().pid != 0 && !vt::readFile(e.root() + "/port/child").empty();
  }, 30));
  int64_t pid = e.a->s.view().pid;
  long child = std::stol(vt::readFile(e.root() + "/port/child"));
  std::string log = e.a->s.logPath();
  e.in.close = true;
  EXPECT_TRUE(e.a->Update());
  e.a.reset();  // returns once the job has ended: no waiting here
  EXPECT_FALSE(vt::alive(pid));
  EXPECT_FALSE(vt::alive(child));
  EXPECT_NE(vt::readFile(log).find("\n== exit code -2 after"), std::string::npos);
}

TEST(Build, ANewBuildWaitsForTheCancelledOne) {
  // The first build stalls in its second download; the second one must not touch the
  // build root before the first has ended, or both would write into the same folders.
  BuildEnv e("printf '#!/bin/sh\\n' > 'Port (vessora).sh'; exit 0");
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  std::string tool = vt::readFile(e.zips / std::to_string(std::hash<std::string>()("/o/tool/archive/main.zip")));
  e.s.srv.Get("/o/tool/archive/twice.zip", [&, tool](const httplib::Request&, httplib::Response& r) {
    if (calls++ > 0) return r.set_content(tool, "application/zip");
    r.set_content_provider(1000000, "application/zip", [&release](size_t off, size_t, httplib::DataSink& sink) {
      if (off == 0) sink.write("PK", 2);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    });
  });
  vt::editManifest(e.a->s, [&](Manifest& m) { m.sources[0].ref = "twice"; });
  vt::build(e.a->s);
  std::string first = e.a->s.logPath();
  ASSERT_TRUE(vt::waitFor([&] { return calls.load() == 1; }, 10));
  e.a->s.cancel();
  vt::build(e.a->s);
  std::string second = e.a->s.logPath();
  bool orderKept = true;
  ASSERT_TRUE(vt::waitFor([&] {
    e.a->Update();
    if (vt::readFile(second).find("Downloading o/port") != std::string::npos &&
        vt::readFile(first).find("== exit code -2") == std::string::npos)
      orderKept = false;
    return e.a->s.scr != workScreen;
  }, 30));
  release = true;
  EXPECT_TRUE(orderKept);
  EXPECT_EQ(e.a->s.scr, doneScreen);
  EXPECT_NE(vt::readFile(first).find("== exit code -2"), std::string::npos);
}

TEST(Build, LogNamesStayUnique) {
  BuildEnv e("echo built; exit 3");
  // Whatever second the build starts in, a log of that name is there already.
  std::filesystem::create_directories(e.root() + "/logs");
  std::vector<std::string> taken;
  for (int s = 0; s < 3; s++) {
    std::time_t t = std::time(nullptr) + s;
    std::tm lt{};
    localtime_r(&t, &lt);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &lt);
    taken.push_back(e.root() + "/logs/port-" + buf + ".log");
    vt::writeFile(taken.back(), "an earlier build's log\n");
  }
  vt::build(e.a->s);
  ASSERT_TRUE(e.runToEnd());
  EXPECT_TRUE(e.a->s.logPath().ends_with("-2.log")) << e.a->s.logPath();
  EXPECT_NE(e.log().find("built\n"), std::string::npos);
  for (auto& t : taken) EXPECT_EQ(vt::readFile(t), "an earlier build's log\n");
}

TEST(Build, ClosingDuringADownloadLeavesNoTemporaryArchive) {
  BuildEnv e("exit 0");
  std::atomic<bool> release{false};
  std::string log = e.buildStalled(release);
  ASSERT_TRUE(vt::waitFor([&] {
    for (auto& n : vt::listDir(e.h.tmp()))
      if (n.starts_with("vessora-")) return true;
    return false;
  }, 10));
  e.in.close = true;
  EXPECT_TRUE(e.a->Update());
  e.a.reset();  // the end of the application, as after the window closed
  release = true;
  for (auto& n : vt::listDir(e.h.tmp())) EXPECT_FALSE(n.starts_with("vessora-")) << n;
  EXPECT_NE(vt::readFile(log).find("== exit code -2"), std::string::npos);
}

TEST(Build, OldTemporaryArchivesGoAtStart) {
  vt::FakeHome h;
  std::filesystem::create_directories(h.tmp());
  vt::writeFile(h.tmp() + "/vessora-old.zip", "x");
  vt::writeFile(h.tmp() + "/vessora-young.zip", "x");
  vt::writeFile(h.tmp() + "/someone-elses.zip", "x");
  auto twoDaysAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
  std::filesystem::last_write_time(h.tmp() + "/vessora-old.zip", twoDaysAgo);
  std::filesystem::last_write_time(h.tmp() + "/someone-elses.zip", twoDaysAgo);
  auto a = vt::makeApp(R"({"repo":"o/p"})");
  EXPECT_EQ(vt::listDir(h.tmp()), (std::vector<std::string>{"someone-elses.zip", "vessora-young.zip"}));
}

// A build wakes the window when its progress changes, no more than about 30 times a
// second for a stream of output, and always for its end.
TEST(Build, WakesTheWindowForProgressAndItsEnd) {
  std::mutex mu;
  std::vector<std::pair<Steady::time_point, bool>> wakes;  // when, and whether the job had ended
  std::atomic<Job*> job{nullptr};
  BuildEnv e("i=0; while [ $i -lt 150 ]; do echo line $i; sleep 0.005; i=$((i+1)); done\n"
             "printf '#!/bin/sh\\n' > 'Port (vessora).sh'; exit 0");
  vt::build(e.a->s);
  job = e.a->s.run.job();
  e.a->s.inbox.setWake([&] {
    Job* j = job.load();
    Progress p;
    bool ended = j && j->snapshot(p) && p.ended;
    std::lock_guard l(mu);
    wakes.emplace_back(Steady::now(), ended);
  });
  ASSERT_TRUE(vt::waitFor([&] {
    std::lock_guard l(mu);
    return !wakes.empty() && wakes.back().second;
  }, 30)) << "no wake for the end";
  e.a->s.inbox.setWake({});
  EXPECT_NE(e.log().find("line 149"), std::string::npos);
  std::lock_guard l(mu);
  EXPECT_GT(wakes.size(), 3u);  // the output woke it on the way
  // Only the end (and the progress posted beside it) may follow the wake before it closer
  // than 33 ms (as the job's clock reads it; the times here are taken a moment later, so a
  // little less may show).
  for (size_t i = 1; i < wakes.size() && !wakes[i].second; i++)
    EXPECT_GE(wakes[i].first - wakes[i - 1].first, std::chrono::milliseconds(31)) << "wake " << i;
}

// The window hears of a build through events at most 30 a second: a line that comes
// right after another, before a long quiet, still reaches the screen at once.
TEST(Build, TheNewestLineArrivesThoughTheSetupThenFallsQuiet) {
  BuildEnv e("echo '[1/1] Quiet'; echo first; echo second; echo third; sleep 20");
  vt::build(e.a->s);
  auto seen = [&](const std::string& line) {
    auto& lines = e.a->s.view().lines;
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(vt::waitFor([&] {
    e.a->s.tick();
    return seen("third");
  }, 10));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  e.a->s.cancel();
}

// A game found in a folder whose name is not UTF-8 (a Steam library, -game) is used; the
// state file cannot hold that name, so it is left out, the player is told once, and the
// rest of the state (the root, the choices, the build) is still kept.
TEST(Build, AGameFolderTheStateCannotHoldIsUsedAndTheRestKept) {
  BuildEnv e("printf '#!/bin/sh\\n' > 'Port (vessora).sh'; exit 0");
  std::string odd = e.h.home() + "/Spiele \xff\xfe/G";
  vt::writeFile(odd + "/g.exe", "");
  e.a->s.st.game = odd;
  e.a->s.st.picked = std::vector<std::string>{"two"};
  vt::build(e.a->s);
  const std::string told =
      "A folder's name holds characters the installer cannot keep: it is used now, but not remembered for next time.";
  EXPECT_EQ(e.a->s.scr, workScreen);
  EXPECT_EQ(e.a->s.msg, told);
  ASSERT_TRUE(e.runToEnd());
  ASSERT_EQ(e.a->s.scr, doneScreen);
  EXPECT_NE(e.log().find("\ngame: " + odd + "\n"), std::string::npos);
  e.a->s.flushSaves();
  State back;
  readState(e.a->s.stPath, back);
  EXPECT_EQ(back.game, "");
  EXPECT_EQ(back.root, e.root());
  EXPECT_EQ(back.picked, std::vector<std::string>{"two"});
  EXPECT_EQ(back.built, "");
  EXPECT_NE(vt::readFile(e.a->s.stPath).find("\"built\""), std::string::npos);
  // Told once: later saves keep quiet.
  e.a->s.msg.clear();
  e.a->s.save();
  EXPECT_EQ(e.a->s.msg, "");
}
