// Process host for Linux: a pseudo terminal from openpty, the child as the leader of its
// own session, and a tree kill that walks /proc. Linux-only as written (close_range,
// prctl's parent-death signal, /proc); another POSIX system needs those three replaced.
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/paths.h"
#include "platform/platform.h"
#include "platform/posix/fd.h"
#include "term/term.h"

extern char** environ;

namespace vessora::term {
namespace {

// Held while a child is created, so that no other thread forks while a descriptor
// exists that is not yet marked close-on-exec.
std::mutex spawnMu;

// Setups that daemonise (setsid, a double fork) leave their tree. As a child subreaper
// the installer gets such orphans back; each setup's environment carries a mark of its
// own, by which its orphans are told from those of a game started with Play.
struct Registry {
  std::mutex mu;
  std::map<pid_t, std::string> marks;  // setup root -> "VESSORA_SETUP=<mark>"
  std::set<pid_t> waited;              // children that a waiter of ours reaps by number
};
// Never destroyed: waiters of launchers may still use it while the process ends.
Registry& reg() {
  static Registry* r = new Registry;
  return *r;
}
std::atomic<unsigned> markCount{0};

void becomeSubreaper() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

void expect(pid_t p) {
  std::lock_guard l(reg().mu);
  reg().waited.insert(p);
}
void reaped(pid_t p) {
  std::lock_guard l(reg().mu);
  reg().waited.erase(p);
  reg().marks.erase(p);
}

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

class PosixProc : public Proc {
 public:
  PosixProc(Fd master, pid_t pid) : master_(std::move(master)), pid_(pid), exited_(std::make_shared<std::atomic<bool>>(false)) {
    auto exited = exited_;
    // The watcher only notices the end: the child stays a zombie, so its number cannot
    // be taken by another process, until Wait reaps it.
    watcher_ = std::thread([exited, pid] {
      siginfo_t si;
      while (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      exited->store(true);
    });
  }
  ~PosixProc() override {
    if (watcher_.joinable()) {
      // Not waited for: reap it whenever it ends, so no zombie stays behind.
      watcher_.detach();
      std::thread([p = pid_] {
        int st;
        while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
        }
        reaped(p);
      }).detach();
    }
  }

  long Read(char* buf, size_t n) override {
    if (!master_) return -1;
    for (;;) {
      // The terminal does not block: while output streams in, one call per piece.
      ssize_t got = ::read(master_.get(), buf, n);
      if (got > 0) return got;
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || errno != EAGAIN) return -1;  // EIO: every holder of the terminal has closed it
      bool exited = exited_->load();
      pollfd p{master_.get(), POLLIN, 0};
      // Once the program has ended, a short quiet spell means its output is all read,
      // even when a descendant still holds the terminal open.
      int r = ::poll(&p, 1, exited ? 50 : 250);
      if (r < 0 && errno != EINTR) return -1;
      if (r == 0 && exited) return -1;
    }
  }

  bool Write(std::string_view s) override {
    int waits = 0;
    while (!s.empty()) {
      ssize_t n = ::write(master_.get(), s.data(), s.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        // A program that reads nothing for a second does not want what is typed.
        if (errno == EAGAIN && waits++ < 4) {
          pollfd p{master_.get(), POLLOUT, 0};
          ::poll(&p, 1, 250);
          continue;
        }
        return false;
      }
      waits = 0;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int64_t Pid() const override { return pid_; }

  int64_t Wait() override {
    if (watcher_.joinable()) watcher_.join();
    master_.reset();
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped(pid_);
    reapOrphans();
    return exitCode(st);
  }

 private:
  Fd master_;
  pid_t pid_;
  std::shared_ptr<std::atomic<bool>> exited_;  // set by the watcher; shared, as it may outlive this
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
  becomeSubreaper();
  std::string mark = std::to_string(::getpid()) + "-" + std::to_string(++markCount);
  CStrings env = environment({{"VESSORA_SETUP", mark}});
  char** ev = env.get();
  std::string wd = dir.empty() ? "." : dir;

  std::unique_lock lk(spawnMu);
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 250;
  int m = -1, sl = -1;
  if (::openpty(&m, &sl, nullptr, nullptr, &ws) < 0) return fail("openpty: " + sysError(errno));
  Fd master(m), slave(sl);
  ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(slave.get(), F_SETFD, FD_CLOEXEC);
  int ep[2];
  if (::pipe2(ep, O_CLOEXEC) < 0) return fail("pipe: " + sysError(errno));
  Fd errRead(ep[0]), errWrite(ep[1]);
  pid_t pid = ::fork();
  if (pid < 0) return fail("fork: " + sysError(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    int stage = 0;
    ::setsid();
    ::ioctl(slave.get(), TIOCSCTTY, 0);
    ::dup2(slave.get(), 0);
    ::dup2(slave.get(), 1);
    ::dup2(slave.get(), 2);
    // Nothing else of the installer's reaches the setup: descriptors that other threads
    // opened without close-on-exec (network sockets among them) are closed here.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    resetSignalsInChild();
    if (::chdir(wd.c_str()) == 0) {
      stage = 1;
      ::execve(path.c_str(), av, ev);
    }
    int report[2] = {stage, errno};
    ssize_t ignored = ::write(errWrite.get(), report, sizeof report);
    (void)ignored;
    ::_exit(127);
  }
  slave.reset();
  errWrite.reset();
  {
    // Known before any orphan reaper can look: spawnMu is still held.
    std::lock_guard l(reg().mu);
    reg().marks[pid] = "VESSORA_SETUP=" + mark;
    reg().waited.insert(pid);
  }
  lk.unlock();
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);

  int report[2];
  ssize_t got;
  while ((got = ::read(errRead.get(), report, sizeof report)) < 0 && errno == EINTR) {
  }
  errRead.reset();
  if (got == static_cast<ssize_t>(sizeof report)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    reaped(pid);
    if (report[0] == 0) return fail("chdir " + wd + ": " + sysError(report[1]));
    return fail("fork/exec " + path + ": " + sysError(report[1]));
  }
  return std::unique_ptr<Proc>(new PosixProc(std::move(master), pid));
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

// The environment a process started with holds this entry.
bool hasMark(pid_t p, const std::string& entry) {
  std::ifstream f("/proc/" + std::to_string(p) + "/environ", std::ios::binary);
  std::string e;
  while (std::getline(f, e, '\0'))
    if (e == entry) return true;
  return false;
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
  std::string mark;
  {
    std::lock_guard l(reg().mu);
    if (auto it = reg().marks.find(root); it != reg().marks.end()) mark = it->second;
  }
  std::set<pid_t> all, orphans;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto ps = listProcs();
    for (pid_t p : tree(root, ps)) all.insert(p);
    // Orphans of this setup that came back to the installer, and their own trees.
    if (!mark.empty())
      for (auto& p : ps)
        if (p.ppid == ::getpid() && p.pid != root && !orphans.count(p.pid) && hasMark(p.pid, mark)) {
          orphans.insert(p.pid);
          for (pid_t q : tree(p.pid, ps)) all.insert(q);
        }
    ::kill(-root, SIGKILL);
    for (pid_t p : all) ::kill(p, SIGKILL);
    // Gone means no longer listed, or a zombie waiting for its parent.
    bool alive = false;
    for (auto& p : listProcs())
      if (all.count(p.pid) && p.state != 'Z' && p.state != 'X') alive = true;
    if (!alive || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reapOrphans();
}

void reapOrphans() {
  // Zombies among the installer's children that no waiter of ours expects: orphans.
  std::lock_guard lk(spawnMu);  // no child is between its start and its registration
  for (auto& p : listProcs()) {
    if (p.ppid != ::getpid() || p.state != 'Z') continue;
    {
      std::lock_guard l(reg().mu);
      if (reg().waited.count(p.pid)) continue;
    }
    int st;
    ::waitpid(p.pid, &st, WNOHANG);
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
  if (c.quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (!c.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, c.dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // nothing else of the installer's is inherited
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&at, &all);
  posix_spawnattr_setsigmask(&at, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (c.group) {
    posix_spawnattr_setpgroup(&at, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&at, flags);
  pid_t pid = 0;
  int rc;
  {
    std::lock_guard lk(spawnMu);
    rc = ::posix_spawn(&pid, path.c_str(), &fa, &at, argv.get(), env.get());
    if (rc == 0) expect(pid);  // before any orphan reaper can look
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

namespace {

bool ended(pid_t pid) {
  siginfo_t si{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid;
}

// The child's output until the pipe ends; for a group, only until the child itself ends
// (what it left running may hold the pipe), then what is there already.
void readOutput(int fd, pid_t pid, bool group, std::string& out) {
  char buf[4096];
  int left = -1;  // reads left once the child ended: what the pipe holds, not what comes on
  for (;;) {
    if (group && left < 0) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 50);
      if (ended(pid)) {
        left = (64 << 10) / static_cast<int>(sizeof buf);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
      } else if (!p.revents) {
        continue;
      }
    }
    if (left == 0) break;
    if (left > 0) left--;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
}

}  // namespace

Result<int> Command::Run(std::string* out, std::stop_token stop) const {
  Fd readEnd, writeEnd;
  if (out) {
    std::lock_guard lk(spawnMu);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) < 0) return fail("pipe: " + sysError(errno));
    readEnd.reset(p[0]);
    writeEnd.reset(p[1]);
  }
  auto pid = spawn(*this, writeEnd.get());
  writeEnd.reset();
  if (!pid) return fail(pid.error());
  int st = 0;
  {
    // Until the child is reaped its number is its own (and its group's), so the kill
    // cannot hit another.
    std::stop_callback onStop(stop, [p = *pid, g = group] { g ? ::killpg(p, SIGKILL) : ::kill(p, SIGKILL); });
    if (out) readOutput(readEnd.get(), *pid, group, *out);
    siginfo_t si;
    while (::waitid(P_PID, static_cast<id_t>(*pid), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (group) ::killpg(*pid, SIGKILL);  // nothing of it outlives it
  }
  while (::waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }
  reaped(*pid);
  return exitCode(st);
}

Error Command::StartDetached() const {
  auto pid = spawn(*this, -1);
  if (!pid) return pid.error();
  std::thread([p = *pid] {
    int st;
    while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
    reaped(p);
  }).detach();
  return {};
}

}  // namespace vessora::term
