// Threads: these tests start background work, so the tsan family runs them too.
// The screen reader bridge on a private bus, against a registry played by
// tests/platform/fake_registry.py that answers the window's key calls, or stops answering.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "core/paths.h"
#include "platform/access.h"
#include "util.h"

extern char** environ;

using namespace vessora;

namespace {

// The registry and its bus, for the life of a test; it ends when its standard input closes.
struct Registry {
  vt::TempDir d;
  pid_t pid = -1;
  int in = -1;
  std::string address;
  Registry() {
    mode("pass");
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    std::string script = std::string(VESSORA_SOURCE_DIR) + "/tests/platform/fake_registry.py";
    std::vector<std::string> store{"dbus-run-session", "--", VESSORA_SYSTEM_PYTHON, script, d.path};
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, (d / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (d / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid, "dbus-run-session", &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[0]);
    in = p[1];
    if (pid > 0 && vt::waitFor([&] { return vt::exists(d / "address"); }, 20)) address = vt::readFile(d / "address");
  }
  ~Registry() {
    if (in >= 0) ::close(in);
    if (pid <= 0) return;
    if (!vt::waitFor([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 10)) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  void mode(const std::string& m) {
    vt::writeFile(d / "mode.new", m);
    std::rename((d / "mode.new").c_str(), (d / "mode").c_str());
  }
  std::string heard() { return vt::exists(d / "keys") ? vt::readFile(d / "keys") : ""; }
  std::string err() { return vt::readFile(d / "err"); }
};

plat::AccessKey key(const std::string& name, bool down = true) {
  plat::AccessKey k;
  k.down = down;
  k.sym = 0x61;
  k.name = name;
  k.typed = true;
  return k;
}

}  // namespace

// A reader that stops answering keeps one key for the wait, not each key in turn: the keys
// after it are told to the reader and are the window's at once, until the reader answers a
// key in time again.
TEST(AccessBridge, AReaderThatStopsAnsweringHoldsNoQueueOfKeys) {
  Registry r;
  ASSERT_FALSE(r.address.empty()) << r.err();
  vt::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", r.address);
  auto b = plat::startAccess("Keys", [] {});
  ASSERT_TRUE(b);
  ASSERT_TRUE(vt::waitFor([&] { return b->listening(); }, 20)) << r.err();
  std::vector<bool> got;
  auto collect = [&](size_t n, double seconds) {
    return vt::waitFor(
        [&] {
          for (bool v : b->verdicts()) got.push_back(v);
          return got.size() >= n;
        },
        seconds);
  };

  // A reader that answers: the window holds the key for its verdict.
  r.mode("take");
  EXPECT_TRUE(b->offerKey(key("t")));
  ASSERT_TRUE(collect(1, 5));
  EXPECT_EQ(got, std::vector<bool>{true});

  // It stops answering: seven presses, each with its release, all the window's within a
  // little more than one wait (seven waits in turn took ten seconds and a half).
  r.mode("silent");
  got.clear();
  auto start = std::chrono::steady_clock::now();
  size_t held = 0;
  for (int i = 1; i <= 7; i++) {
    held += b->offerKey(key("k" + std::to_string(i)));
    EXPECT_FALSE(b->offerKey(key("k" + std::to_string(i), false)));
  }
  EXPECT_TRUE(collect(held, 10));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 3.0) << held << " keys held";
  EXPECT_EQ(got, std::vector<bool>(held, false));
  // Keys pressed while it stays silent are the window's at once; the reader still hears each, in order.
  EXPECT_FALSE(b->offerKey(key("k8")));
  std::string all = "t\nk1\nk2\nk3\nk4\nk5\nk6\nk7\nk8\n";
  EXPECT_TRUE(vt::waitFor([&] { return r.heard() == all; }, 5)) << r.heard();

  // It answers again (the late answers first, which say only that it is slow): a key it
  // answers in time makes the next one wait for its verdict again.
  r.mode("take");
  got.clear();
  bool back = vt::waitFor(
      [&] {
        if (!b->offerKey(key("b"))) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return false;
        }
        return collect(1, 5);
      },
      10);
  EXPECT_TRUE(back) << "the bridge never waited for the reader again";
  EXPECT_EQ(got, std::vector<bool>{true});
  EXPECT_TRUE(b->verdicts().empty());
}
