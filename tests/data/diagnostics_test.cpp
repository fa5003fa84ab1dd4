#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <ctime>
#include <regex>
#include <stdexcept>
#include <thread>

#include "core/buildinfo.h"
#include "data/diagnostics.h"
#include "term/term.h"
#include "util.h"

using namespace vessora;

// A failure three calls deep, each call a frame of its own (no inlining, no tail call).
// Their names are external: the test executable exports its symbols, so a trace names them.
namespace vt {
// Kept whole: an optimised build moves the throw into a ".cold" part that has no exported name.
[[gnu::noinline, gnu::optimize("no-reorder-blocks-and-partition")]] void guardInnermost(bool crash) {
  if (crash) std::raise(SIGSEGV);
  else throw std::runtime_error("thrown three calls deep");
  asm volatile("");
}
[[gnu::noinline]] void guardMiddle(bool crash) {
  guardInnermost(crash);
  asm volatile("");
}
[[gnu::noinline]] void guardOuter(bool crash) {
  guardMiddle(crash);
  asm volatile("");
}
}  // namespace vt

TEST(Fatal, LogLineFormat) {
  vt::FakeHome h;
  note("hello {} {}", "world", 42);
  noteLine("two\nlines");
  std::string log = vt::readFile(h.cfg() + "/vessora-launcher/launcher.log");
  std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) hello world 42\n)"
                  R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) two\nlines\n)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
  // an unwritable log folder drops the entry and nothing else
  {
    vt::ScopedEnv nowhere("XDG_CONFIG_HOME", "/proc/no-such-place");
    note("lost");
  }
  EXPECT_EQ(vt::readFile(h.cfg() + "/vessora-launcher/launcher.log"), log);
}

TEST(Fatal, UTCTimeStampUsesZ) {
  struct Reread {
    ~Reread() { ::tzset(); }  // after TZ is back, below
  } reread;
  vt::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(timestamp().back(), 'Z');
  ::setenv("TZ", "ABC-3", 1);  // three hours east of UTC
  ::tzset();
  EXPECT_TRUE(timestamp().ends_with("+03:00")) << timestamp();
  ::setenv("TZ", "ABC+5:30", 1);
  ::tzset();
  EXPECT_TRUE(timestamp().ends_with("-05:30")) << timestamp();
}

TEST(Fatal, APipeAtTheLogsPathIsPassedOver) {
  // Opening a pipe for writing waits for a reader: a log there would stop the installer
  // before it showed anything. Should the note wait, a reader that comes and goes ends
  // it, so the test fails instead of hanging.
  vt::FakeHome h;
  std::string dir = h.cfg() + "/vessora-launcher";
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir + "/launcher.log").c_str(), 0644), 0);
  std::atomic<bool> done{false};
  std::thread t([&] {
    note("into a pipe");
    done = true;
  });
  bool quick = vt::waitFor([&] { return done.load(); }, 5);
  if (!quick) ::close(::open((dir + "/launcher.log").c_str(), O_RDONLY | O_NONBLOCK));
  t.join();
  EXPECT_TRUE(quick) << "the diagnostics log waited for a reader of its pipe";
}

// The log's first entries of a run: the start entry exactly so, then the texts' language.
TEST(Diagnostics, StartEntryThenTheLanguage) {
  vt::FakeHome h;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("VESSORA_LANG", "de", 1);
    // Without a display and without the game the terminal build ends at once.
    ::execl(VESSORA_BINARY, VESSORA_BINARY, "-build", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 1);
  std::string log = vt::readFile(h.cfg() + "/vessora-launcher/launcher.log");
  std::vector<std::string> entries;  // each line without its time
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    entries.push_back(line.substr(std::min(line.size(), line.find(' ') + 1)));
    at = end + 1;
  }
  ASSERT_GE(entries.size(), 2u) << log;
  EXPECT_EQ(entries[0], fmt::format("start {} {} ({})", VESSORA_BINARY, version, commit)) << log;
  EXPECT_EQ(entries[1], "texts in de") << log;
}

// The guard's entry carries the stack where the failure happened, not where it ended up:
// on a thread of its own, so that no catch of the test's own is on the way.
TEST(Diagnostics, GuardTracesWhereItFailed) {
  struct {
    const char* name;
    bool crash;
    std::string entry;
  } cases[] = {
      {"an exception no one catches", false, "panic: thrown three calls deep\n"},
      {"a crash", true, "crash: signal " + std::to_string(SIGSEGV) + "\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::FakeHome h;
    pid_t pid = ::fork();
    if (pid == 0) {
      ::unsetenv("DISPLAY");  // no message box to wait for
      ::unsetenv("WAYLAND_DISPLAY");
      installGuard();
      // A setup with a child of its own runs while the installer fails: both go with it,
      // also when they ignore the hang-up that the terminal's end sends them.
      auto setup =
          term::Start(h.tmp(), "sh", {"-c", "trap '' HUP; sleep 60 & echo $! > kid; echo $$ > setup; wait"});
      if (!setup) ::_exit(98);
      setRunningTree((*setup)->Pid());
      if (!vt::waitFor([&] { return !vt::readFile(h.tmp() + "/kid").empty(); }, 10)) ::_exit(97);
      std::thread t([&] { vt::guardOuter(c.crash); });
      t.join();
      ::_exit(99);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (c.crash) {
      ASSERT_TRUE(WIFSIGNALED(st)) << st;
      EXPECT_EQ(WTERMSIG(st), SIGSEGV);
    } else {
      ASSERT_TRUE(WIFEXITED(st)) << st;
      EXPECT_EQ(WEXITSTATUS(st), 1);
    }
    for (auto* who : {"setup", "kid"}) {
      long p = std::atol(vt::readFile(h.tmp() + "/" + who).c_str());
      ASSERT_GT(p, 0) << who;
      EXPECT_TRUE(vt::waitFor([&] { return !vt::alive(p); }, 10)) << who << " " << p << " outlived the installer";
    }
    std::string log = vt::readFile(h.cfg() + "/vessora-launcher/launcher.log");
    size_t entry = log.find(c.entry);
    ASSERT_NE(entry, std::string::npos) << log;
    std::string trace = log.substr(entry + c.entry.size());
    size_t inner = trace.find("guardInnermost"), middle = trace.find("guardMiddle"), outer = trace.find("guardOuter");
    EXPECT_NE(inner, std::string::npos) << trace;
    EXPECT_LT(inner, middle) << trace;
    EXPECT_LT(middle, outer) << trace;
    EXPECT_NE(outer, std::string::npos) << trace;
  }
}
