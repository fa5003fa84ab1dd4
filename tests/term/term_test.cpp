// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <signal.h>

#include <thread>

#include "term/term.h"
#include "term_run.h"
#include "util.h"

using namespace vessora;

namespace {
vt::Ran run(const std::string& dir, const std::string& name, const std::vector<std::string>& args) {
  return vt::runInConsole(dir, name, args);
}
}  // namespace

TEST(Term, ExitCodesAndSignals) {
  struct {
    std::string script;
    int64_t code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
  for (auto& c : cases) EXPECT_EQ(run(".", "sh", {"-c", c.script}).code, c.code) << c.script;
}

TEST(Term, ConsoleSizeEnvironmentAndFolder) {
  vt::TempDir d;
  ::setenv("VESSORA_LAUNCHER", "1", 1);
  auto r = run(d.path, "sh", {"-c", "stty size; echo \"L=$VESSORA_LAUNCHER\"; pwd; tty >/dev/null && echo tty"});
  EXPECT_NE(r.out.find("50 250"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("L=1"), std::string::npos);
  EXPECT_NE(r.out.find(d.path), std::string::npos);
  EXPECT_NE(r.out.find("tty"), std::string::npos);
  EXPECT_EQ(r.code, 0);
}

TEST(Term, StartFailures) {
  vt::TempDir d;
  // not on PATH, and never looked up in the working folder
  vt::writeFile(d / "local-tool", "#!/bin/sh\necho hi\n", 0755);
  auto p = term::Start(d.path, "local-tool", {});
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message().find("executable file not found"), std::string::npos);
  auto q = term::Start(d / "missing", "sh", {"-c", "true"});
  ASSERT_FALSE(q);
  EXPECT_NE(q.error().message().find("missing"), std::string::npos) << q.error().message();
}

TEST(Term, StreamEndsWhenAChildKeepsTheTerminal) {
  // The program leaves a background child holding the terminal: the stream still ends.
  auto start = std::chrono::steady_clock::now();
  auto r = run(".", "sh", {"-c", "sleep 30 & echo bye; exit 7"});
  EXPECT_EQ(r.code, 7);
  EXPECT_NE(r.out.find("bye"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  term::Kill(r.pid);  // the orphan is still in the session: the tree kill finds it
}

TEST(Term, KillEndsTheWholeTree) {
  vt::TempDir d;
  std::string script = "trap '' TERM; (trap '' TERM; sleep 60 & echo $! > " + d / "grandchild" +
                       "; wait) & echo $! > " + d / "child" + "; sleep 60";
  auto p = term::Start(".", "sh", {"-c", script});
  ASSERT_TRUE(p);
  ASSERT_TRUE(vt::waitFor([&] { return !vt::readFile(d / "grandchild").empty() && !vt::readFile(d / "child").empty(); }, 10));
  long child = std::stol(vt::readFile(d / "child"));
  long grand = std::stol(vt::readFile(d / "grandchild"));
  ASSERT_TRUE(vt::alive(child));
  ASSERT_TRUE(vt::alive(grand));
  int64_t pid = (*p)->Pid();
  std::thread reader([&] {
    char buf[512];
    while ((*p)->Read(buf, sizeof buf) > 0) {
    }
  });
  term::Kill(pid);
  // Kill returns when they are gone
  EXPECT_FALSE(vt::alive(child));
  EXPECT_FALSE(vt::alive(grand));
  reader.join();
  EXPECT_EQ((*p)->Wait(), 128 + SIGKILL);
  term::Kill(pid);  // a pid that is gone: nothing happens
}

TEST(Term, ManyStartsLeakNoDescriptors) {
  auto fds = [] { return vt::listDir("/proc/self/fd").size(); };
  size_t before = fds();
  for (int i = 0; i < 20; i++) run(".", "true", {});
  for (int i = 0; i < 5; i++) (void)term::Start("/nonexistent", "true", {});
  EXPECT_EQ(fds(), before);
}

TEST(Term, KillEndsDescendantsThatLeftTheSession) {
  // A daemonising tool: a double fork into a session of its own, ignoring the polite
  // signals. Only as orphans that came back to the installer can it be found.
  vt::TempDir d;
  std::string script = "(setsid sh -c 'trap \"\" HUP TERM; echo $$ > " + d / "daemon" +
                       "; exec sleep 60' &); sleep 60";
  auto p = term::Start(".", "sh", {"-c", script});
  ASSERT_TRUE(p);
  ASSERT_TRUE(vt::waitFor([&] { return !vt::readFile(d / "daemon").empty(); }, 10));
  long daemon = std::stol(vt::readFile(d / "daemon"));
  ASSERT_TRUE(vt::waitFor([&] {  // its parent is gone: it is an orphan now
    std::string st = vt::readFile("/proc/" + std::to_string(daemon) + "/stat");
    return !st.empty() && std::stol(st.substr(st.rfind(')') + 4)) == ::getpid();
  }, 10));
  // A process of the installer's own that is no part of the setup stays.
  auto other = term::Start(".", "sleep", {"60"});
  ASSERT_TRUE(other);
  term::Kill((*p)->Pid());
  EXPECT_FALSE(vt::alive(daemon));
  EXPECT_FALSE(vt::exists("/proc/" + std::to_string(daemon)));  // and it was reaped
  EXPECT_TRUE(vt::alive((*other)->Pid()));
  char buf[256];
  while ((*p)->Read(buf, sizeof buf) > 0) {
  }
  EXPECT_EQ((*p)->Wait(), 128 + SIGKILL);
  term::Kill((*other)->Pid());
  while ((*other)->Read(buf, sizeof buf) > 0) {
  }
  (void)(*other)->Wait();
}

TEST(Term, ChildrenInheritNoOtherDescriptors) {
  // Descriptors another thread opened without close-on-exec, as a network library's can be.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  auto listing = [](std::string text) {
    std::vector<std::string> fds;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string f = text.substr(at, nl - at);
      if (!f.empty() && f.back() == '\r') f.pop_back();
      if (!f.empty()) fds.push_back(f);
    }
    return fds;
  };
  // ls opens one descriptor of its own, for the folder it lists.
  const std::vector<std::string> want{"0", "1", "2", "3"};
  EXPECT_EQ(listing(run(".", "ls", {"-1", "/proc/self/fd"}).out), want);
  std::string out;
  ASSERT_TRUE(term::MakeCommand("ls", {"-1", "/proc/self/fd"}).Run(&out));
  EXPECT_EQ(listing(out), want);
  ::close(leaked);
  ::close(sock);
}

TEST(Term, TheNumberStaysTakenUntilWait) {
  // The program has ended and its output is read, but until Wait its number cannot go
  // to another process, so a kill by that number meanwhile hits nothing else.
  auto p = term::Start(".", "sh", {"-c", "exit 3"});
  ASSERT_TRUE(p);
  char buf[256];
  while ((*p)->Read(buf, sizeof buf) > 0) {
  }
  auto state = [&] {
    std::string stat = vt::readFile("/proc/" + std::to_string((*p)->Pid()) + "/stat");
    return stat.empty() ? '?' : stat[stat.rfind(')') + 2];
  };
  // The end of the output can come a moment before the end of the process.
  EXPECT_TRUE(vt::waitFor([&] { return state() == 'Z'; }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(state(), 'Z');  // and nobody reaps it meanwhile
  EXPECT_EQ((*p)->Wait(), 3);
  EXPECT_FALSE(vt::exists("/proc/" + std::to_string((*p)->Pid()) + "/stat"));
}

TEST(Term, CommandRunsHiddenChildren) {
  std::string out;
  auto c = term::MakeCommand("sh", {"-c", "echo \"$PICK_TITLE\"; exit 4"});
  c.extraEnv["PICK_TITLE"] = "a title; $(not run)";
  auto rc = c.Run(&out);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 4);
  EXPECT_EQ(out, "a title; $(not run)\n");
  EXPECT_FALSE(term::MakeCommand("no-such-program-here", {}).Run());
}

TEST(Term, CommandLineForWindows) {
  struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{""}, R"(C:\p.exe "")"},
      {{"a b"}, R"(C:\p.exe "a b")"},
      {{"a\"b"}, R"(C:\p.exe a\"b)"},
      {{"tail\\"}, R"(C:\p.exe tail\)"},
      {{"sp ace\\"}, R"(C:\p.exe "sp ace\\")"},
      {{"A&B"}, R"(C:\p.exe "A&B")"},
      {{"D:\\Games\\Corvane,GOTY", "a;b", "k=v"}, R"(C:\p.exe "D:\Games\Corvane,GOTY" "a;b" "k=v")"},  // cmd's delimiters
      {{"Tom&Jerry.cmd", "x|y", "(z)", "^"}, R"x(C:\p.exe "Tom&Jerry.cmd" "x|y" "(z)" "^")x"},
      {{"q\\\"x"}, R"(C:\p.exe q\\\"x)"},
  };
  for (auto& c : cases) EXPECT_EQ(term::CommandLine("C:\\p.exe", c.args), c.want);
  EXPECT_EQ(term::CommandLine("C:\\Program Files\\x.exe", {}), "\"C:\\Program Files\\x.exe\"");
}
