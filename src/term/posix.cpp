// Process host for POSIX systems: a pseudo terminal from openpty, the child as the
// leader of its own session, and a tree kill that walks /proc.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "paths.h"
#include "platform/platform.h"
#include "term/term.h"

extern char** environ;

namespace vessora::term {
namespace {

// Held while a child is created, so that no other thread forks while a descriptor
// exists that is not yet marked close-on-exec.
std::mutex spawnMu;

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;
  int status = 0;
};

class PosixProc : public Proc {
 public:
  PosixProc(int master, pid_t pid) : master_(master), pid_(pid), w_(std::make_shared<Watch>()) {
    auto w = w_;
    watcher_ = std::thread([w, pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard l(w->mu);
      w->status = st;
      w->exited = true;
      w->cv.notify_all();
    });
  }
  ~PosixProc() override {
    if (watcher_.joinable()) {
      // Never leave a zombie: the watcher reaps the child whenever it ends.
      watcher_.detach();
    }
    if (master_ >= 0) ::close(master_);
  }

  long Read(char* buf, size_t n) override {
    if (master_ < 0) return -1;
    for (;;) {
      // The terminal does not block: while output streams in, one call per piece.
      ssize_t got = ::read(master_, buf, n);
      if (got > 0) return got;
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || errno != EAGAIN) return -1;  // EIO: every holder of the terminal has closed it
      bool exited;
      {
        std::lock_guard l(w_->mu);
        exited = w_->exited;
      }
      pollfd p{master_, POLLIN, 0};
      // Once the program has ended, a short quiet spell means its output is all read,
      // even when a descendant still holds the terminal open.
      int r = ::poll(&p, 1, exited ? 50 : 250);
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (r == 0 && exited) return -1;
    }
  }

  bool Write(std::string_view s) override {
    while (!s.empty()) {
      ssize_t n = ::write(master_, s.data(), s.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd p{master_, POLLOUT, 0};
          ::poll(&p, 1, 250);
          continue;
        }
        return false;
      }
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int64_t Pid() const override { return pid_; }

  int64_t Wait() override {
    if (watcher_.joinable()) watcher_.join();
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
    std::lock_guard l(w_->mu);
    return exitCode(w_->status);
  }

 private:
  int master_;
  pid_t pid_;
  std::shared_ptr<Watch> w_;
  std::thread watcher_;
};

struct CStrings {
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  char** get() {
    ptrs.clear();
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

CStrings environment(const std::map<std::string, std::string>& extra) {
  CStrings e;
  for (char** p = environ; p && *p; p++) {
    std::string kv = *p;
    auto eq = kv.find('=');
    if (eq != std::string::npos && extra.count(kv.substr(0, eq))) continue;
    e.store.push_back(kv);
  }
  for (auto& [k, v] : extra) e.store.push_back(k + "=" + v);
  return e;
}

void resetSignalsInChild() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD, SIGHUP, SIGQUIT})
    ::signal(s, SIG_DFL);
}

Error notFound(const std::string& name) { return Error("\"" + name + "\": executable file not found in PATH"); }

}  // namespace

Result<std::unique_ptr<Proc>> Start(const std::string& dir, const std::string& name,
                                    const std::vector<std::string>& args) {
  std::string path = plat::lookPath(name);
  if (path.empty()) return fail(notFound(name));

  CStrings argv;
  argv.store.push_back(name);
  for (auto& a : args) argv.store.push_back(a);
  char** av = argv.get();
  CStrings env = environment({});
  char** ev = env.get();
  std::string wd = dir.empty() ? "." : dir;

  std::unique_lock lk(spawnMu);
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 250;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) < 0) return fail("openpty: " + sysError(errno));
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  int errp[2];
  if (::pipe2(errp, O_CLOEXEC) < 0) {
    int e = errno;
    ::close(master);
    ::close(slave);
    return fail("pipe: " + sysError(e));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(master);
    ::close(slave);
    ::close(errp[0]);
    ::close(errp[1]);
    return fail("fork: " + sysError(e));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    int stage = 0;
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    resetSignalsInChild();
    if (::chdir(wd.c_str()) == 0) {
      stage = 1;
      ::execve(path.c_str(), av, ev);
    }
    int report[2] = {stage, errno};
    ssize_t ignored = ::write(errp[1], report, sizeof report);
    (void)ignored;
    ::_exit(127);
  }
  ::close(slave);
  ::close(errp[1]);
  lk.unlock();
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  int report[2];
  ssize_t got;
  while ((got = ::read(errp[0], report, sizeof report)) < 0 && errno == EINTR) {
  }
  ::close(errp[0]);
  if (got == static_cast<ssize_t>(sizeof report)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ::close(master);
    if (report[0] == 0) return fail("chdir " + wd + ": " + sysError(report[1]));
    return fail("fork/exec " + path + ": " + sysError(report[1]));
  }
  return std::unique_ptr<Proc>(new PosixProc(master, pid));
}

namespace {

struct ProcInfo {
  pid_t pid, ppid, pgrp, sid;
  char state;
};

std::vector<ProcInfo> listProcs() {
  std::vector<ProcInfo> r;
  DIR* d = ::opendir("/proc");
  if (!d) return r;
  while (dirent* e = ::readdir(d)) {
    char* end;
    long p = std::strtol(e->d_name, &end, 10);
    if (*end || p <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string s;
    if (!std::getline(f, s)) continue;
    auto rp = s.rfind(')');
    if (rp == std::string::npos) continue;
    ProcInfo pi{};
    pi.pid = static_cast<pid_t>(p);
    if (std::sscanf(s.c_str() + rp + 1, " %c %d %d %d", &pi.state, &pi.ppid, &pi.pgrp, &pi.sid) != 4) continue;
    r.push_back(pi);
  }
  ::closedir(d);
  return r;
}

// pid, every descendant reachable through parent links, and every process still in
// pid's process group or session (descendants whose parent has already gone).
std::set<pid_t> tree(pid_t root, const std::vector<ProcInfo>& ps) {
  std::set<pid_t> t{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& p : ps) {
      if (t.count(p.pid)) continue;
      if (t.count(p.ppid) || p.pgrp == root || p.sid == root) {
        t.insert(p.pid);
        grew = true;
      }
    }
  }
  return t;
}

}  // namespace

void Kill(int64_t pid64) {
  if (pid64 <= 0) return;
  auto root = static_cast<pid_t>(pid64);
  std::set<pid_t> all;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto ps = listProcs();
    for (pid_t p : tree(root, ps)) all.insert(p);
    ::kill(-root, SIGKILL);
    for (pid_t p : all) ::kill(p, SIGKILL);
    // Gone means no longer listed, or a zombie waiting for its parent.
    bool alive = false;
    for (auto& p : listProcs())
      if (all.count(p.pid) && p.state != 'Z' && p.state != 'X') alive = true;
    if (!alive || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

Result<pid_t> spawn(const Command& c, int stdoutFd) {
  std::string path = plat::lookPath(c.name);
  if (path.empty()) return fail(notFound(c.name));
  CStrings argv;
  argv.store.push_back(c.name);
  for (auto& a : c.args) argv.store.push_back(a);
  CStrings env = environment(c.extraEnv);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  if (!c.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, c.dir.c_str());
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&at, &all);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc;
  {
    std::lock_guard lk(spawnMu);
    rc = ::posix_spawn(&pid, path.c_str(), &fa, &at, argv.get(), env.get());
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (rc != 0) {
    if (!c.dir.empty() && rc == ENOENT && ::access(c.dir.c_str(), F_OK) != 0)
      return fail("chdir " + c.dir + ": " + sysError(rc));
    return fail("fork/exec " + path + ": " + sysError(rc));
  }
  return pid;
}

}  // namespace

Result<int> Command::Run(std::string* out, std::stop_token stop) const {
  int p[2] = {-1, -1};
  if (out) {
    std::lock_guard lk(spawnMu);
    if (::pipe2(p, O_CLOEXEC) < 0) return fail("pipe: " + sysError(errno));
  }
  auto pid = spawn(*this, p[1]);
  if (p[1] >= 0) ::close(p[1]);
  if (!pid) {
    if (p[0] >= 0) ::close(p[0]);
    return fail(pid.error());
  }
  int st = 0;
  {
    // Until the child is reaped its number is its own, so the kill cannot hit another.
    std::stop_callback onStop(stop, [p = *pid] { ::kill(p, SIGKILL); });
    if (out) {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n > 0) out->append(buf, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
      }
      ::close(p[0]);
    }
    siginfo_t si;
    while (::waitid(P_PID, static_cast<id_t>(*pid), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
  }
  while (::waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }
  return exitCode(st);
}

Error Command::StartDetached() const {
  auto pid = spawn(*this, -1);
  if (!pid) return pid.error();
  std::thread([p = *pid] {
    int st;
    while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace vessora::term
