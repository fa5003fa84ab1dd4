#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <ctime>
#include <regex>
#include <thread>

#include "diagnostics.h"
#include "util.h"

using namespace vessora;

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
