/*
 * Gives the tests temporary folders, changed environments, zip archives, child processes and a
 * working app. TempDir, FakeHome and ScopedEnv undo their work in their destructors; the last two
 * change the environment of the whole process, so their lifetimes must nest. inPrivateMounts and
 * killWhenCalled fork and learn from the child through its exit code or a pipe. makeApp,
 * editManifest and build work on a Session, which build drives by calling tick itself.
 */
#include "util.h"

#include "text/i18n.h"

#include "core/paths.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace vt {

TempDir::TempDir() {
  // mkdtemp writes the final name over the X's. The base follows TMPDIR, so a TempDir made while a
  // FakeHome lives lies inside it.
  std::string t = (fs::temp_directory_path() / "vt-XXXXXX").string();
  if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
  path = t;
}
TempDir::~TempDir() {
  std::error_code ec;
  // A test may have left the folder read-only, and then its entries could not be deleted. Errors
  // go to ec, since a destructor must not throw.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}
std::string TempDir::operator/(const std::string& rel) const { return path + "/" + rel; }

static std::string env(const char* n) {
  const char* v = std::getenv(n);
  return v ? v : "";
}
static void restore(const char* n, const std::string& v) {
  if (v.empty()) ::unsetenv(n);
  else ::setenv(n, v.c_str(), 1);
}

FakeHome::FakeHome() : oldHome(env("HOME")), oldCfg(env("XDG_CONFIG_HOME")), oldTmp(env("TMPDIR")) {
  fs::create_directories(home());
  fs::create_directories(cfg());
  fs::create_directories(tmp());
  ::setenv("HOME", home().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", cfg().c_str(), 1);
  ::setenv("TMPDIR", tmp().c_str(), 1);
}
FakeHome::~FakeHome() {
  restore("HOME", oldHome);
  restore("XDG_CONFIG_HOME", oldCfg);
  restore("TMPDIR", oldTmp);
}

void writeFile(const std::string& path, const std::string& data, unsigned mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  f.close();
  ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as empty; exists tells the two apart.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  // Links are not followed, so a dangling symlink counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> r;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(path, ec)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

std::string output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

void makeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (auto& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      if (idx >= 0) zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, (040755u) << 16);
      continue;
    }
    // libzip keeps no buffer of an empty file, so it would never free one.
    char* copy = e.data.empty() ? nullptr : static_cast<char*>(std::malloc(e.data.size()));
    // libzip reads the data only at zip_close, so it gets a copy of its own, which it also frees.
    if (copy) std::memcpy(copy, e.data.data(), e.data.size());
    zip_source_t* s = zip_source_buffer(z, copy, e.data.size(), copy != nullptr);
    idx = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // Zip keeps the Unix mode, file type included, in the upper 16 bits: 0100644 becomes
    // 0x81A40000. For a symlink the entry's data is the target.
    unsigned mode = e.symlink ? (0120777u) : e.mode;
    zip_file_set_external_attributes(z, idx, 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

ScopedEnv::ScopedEnv(const std::string& n, const std::string& value) : name(n), had(std::getenv(n.c_str()) != nullptr) {
  if (had) old = std::getenv(n.c_str());
  ::setenv(n.c_str(), value.c_str(), 1);
}
ScopedEnv::~ScopedEnv() {
  if (had) ::setenv(name.c_str(), old.c_str(), 1);
  else ::unsetenv(name.c_str());
}

// Exit code 77 stands for "no namespace" and 0 for true; any other end, a crash included, is
// false. _exit keeps the child from running the parent's exit handlers and flushing its buffers a
// second time.
std::optional<bool> inPrivateMounts(const std::function<bool()>& fn) {
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // Root has its own mount namespace for the asking; anyone else through a user namespace.
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
      auto put = [](const char* file, const std::string& text) {
        std::ofstream f(file);
        f << text;
        return static_cast<bool>(f.flush());
      };
      // The order matters: without privileges the kernel refuses gid_map until setgroups is
      // denied. "0 1000 1" makes user 1000 root inside and maps that one id only.
      if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        ::_exit(77);
    } else if (::unshare(CLONE_NEWNS) != 0) {
      ::_exit(77);
    }
    // Where / is mounted shared, root's mounts would otherwise spread back to the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    ::_exit(fn() ? 0 : 1);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st) && WEXITSTATUS(st) == 77) return std::nullopt;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

bool waitFor(const std::function<bool()>& cond, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, so a condition met during the final sleep still counts and cond is asked at
  // least once.
  return cond();
}

bool killWhenCalled(const std::function<void(const std::function<void()>& kill)>& work) {
  int ready[2];
  if (::pipe(ready) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // The child waits here to be killed: nothing it does after the call is seen.
    work([&] {
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    });
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  // Gives 1 for the child's byte, or 0 when the child ends without writing it. That end of file
  // only shows because this process closed its own write end first.
  bool called = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return called;
}

bool alive(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(f, s)) return false;
  // The name in brackets may itself hold blanks and brackets, so the last one counts: in "42 (a)
  // b) S 1" the state S is two places after it.
  auto rp = s.rfind(')');
  if (rp == std::string::npos || rp + 2 >= s.size()) return false;
  char st = s[rp + 2];
  return st != 'Z' && st != 'X';
}

std::string loopFit(vessora::Kit& a, const std::string& s, double size, int kind, double w) {
  std::vector<std::string> cps;
  for (size_t i = 0; i < s.size(); i += vessora::charLen(s, i)) cps.push_back(s.substr(i, vessora::charLen(s, i)));
  size_t L = cps.size(), n = L / 2;
  std::string cur = s;
  // Keeps n/2 whole characters at each end. With 12 of them n starts at 6 and gives 3 + 3, then n
  // = 5 gives 2 + 2; at 4 it stops, even if the text is still too wide.
  while (n > 4 && a.width(cur, size, kind) > w) {
    size_t m = n / 2;
    std::string t;
    for (size_t i = 0; i < m; i++) t += cps[i];
    t += " \u2026 ";
    for (size_t i = L - m; i < L; i++) t += cps[i];
    cur = t;
    n--;
  }
  return cur;
}

std::unique_ptr<vessora::App> makeApp(const std::string& manifestJSON) {
  auto m = vessora::parseManifest(manifestJSON);
  if (!m) throw std::runtime_error(m.error().message());
  auto s = std::make_unique<vessora::Session>();
  s->m = std::make_shared<const vessora::Manifest>(m->localized(vessora::language()));
  vessora::initSession(*s);
  auto a = std::make_unique<vessora::App>(std::move(s));
  if (vessora::Error e = a->ui.load()) throw std::runtime_error(e.message());
  return a;
}

void editManifest(vessora::Session& s, const std::function<void(vessora::Manifest&)>& fn) {
  auto m = std::make_shared<vessora::Manifest>(*s.m);
  fn(*m);
  s.m = std::move(m);
}

void build(vessora::Session& s) {
  s.build();
  // One deadline of 20 seconds covers both loops. When it passes, build returns without an error,
  // so the caller has to check the outcome.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (s.buildPending() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s.tick();
  }
  // The job names its log once it made it (after an earlier build has wound down).
  while (s.run.job() && s.logPath().empty() && !s.view().ended && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s.tick();
  }
}

}  // namespace vt
