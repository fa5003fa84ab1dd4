// The system on Linux: the user's folders, environment, processes, the mounted drives
// (read from /proc/self/mounts, Linux-only) and Steam's places.
#include "platform/platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define VESSORA_BACKTRACE 1
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/paths.h"
#include "platform/files.h"

namespace vessora::plat {

}  // namespace vessora::plat

namespace vessora {

std::string sysError(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  auto r = strerror_r(err, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(r), char*>) return r;
  else return buf;
}

}  // namespace vessora

namespace vessora::plat {

// An unset variable and an empty one look the same to callers.
std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

std::string homeDir() { return getEnv("HOME"); }

// A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask. Empty when HOME is missing too, so
// callers must check before joining names to it.
std::string configDir() {
  std::string x = getEnv("XDG_CONFIG_HOME");
  if (!x.empty() && x[0] == '/') return x;
  std::string h = homeDir();
  return h.empty() ? "" : joinPath(h, ".config");
}

std::string tempDir() {
  std::string t = getEnv("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

// With XDG_CACHE_HOME=/c this is /c/vessora/archives; without it, .cache under the home folder
// takes the place of /c. Empty when neither is known.
std::string cacheDir() {
  std::string x = getEnv("XDG_CACHE_HOME");
  if (x.empty() || x[0] != '/') {
    std::string h = homeDir();
    if (h.empty()) return "";
    x = joinPath(h, ".cache");
  }
  return joinPath(x, "vessora", "archives");
}

std::string dataDir() {
  std::string x = getEnv("XDG_DATA_HOME");
  if (x.empty() || x[0] != '/') {
    std::string h = homeDir();
    if (h.empty()) return "";
    x = joinPath(h, ".local", "share");
  }
  return joinPath(x, "vessora");
}

long long processId() { return ::getpid(); }

bool processAlive(long long pid) {
  // kill gives 0 and negative numbers a different meaning, process groups or every process, so
  // they must not reach it.
  if (pid <= 0) return false;
  // Signal 0 only checks and sends nothing. EPERM means that the process exists but belongs to
  // someone else.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself, as every other
// program here does: that is the system's setting.
ProxyList proxyListFor(const std::string&) { return {}; }

// There is no registry here, so both lookups answer with an empty result.
std::string regValue(const std::string&) { return ""; }
RegRead regRead(const std::string&) { return {}; }

bool stdoutIsTerminal() { return isatty(1) == 1; }

// Waits up to ms milliseconds for standard input. A positive result is the number of bytes, 0
// means nothing yet and the caller may try again, -1 means that no more will come.
long readInput(char* buf, size_t n, int ms) {
  pollfd p{0, POLLIN, 0};
  int r = ::poll(&p, 1, ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  // Standard input is closed. poll reports this at once, so returning 0 would make a caller that
  // retries spin.
  if (p.revents & POLLNVAL) return -1;
  ssize_t got = ::read(0, buf, n);
  if (got < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
  // read's 0 is the end of input and becomes -1, because 0 already means nothing yet.
  return got == 0 ? -1 : static_cast<long>(got);
}

void catchCrashes(void (*handler)(int)) {
  (void)stackTrace();  // loads the unwinder's library now, not in a crash
  for (int sig : {SIGSEGV, SIGFPE, SIGILL, SIGABRT, SIGBUS}) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_NODEFER;  // the raise of the default action ends the process at once
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

// Up to 64 frames, one a line, innermost first; empty where execinfo.h is missing.
std::string stackTrace() {
  std::string trace;
#ifdef VESSORA_BACKTRACE
  void* frames[64];
  int n = ::backtrace(frames, 64);
  if (char** syms = ::backtrace_symbols(frames, n)) {
    for (int i = 1; i < n; i++) trace += std::string(syms[i]) + "\n";  // 0 is this function
    // The array and its strings are one allocation, so only the array is freed.
    std::free(syms);
  }
#endif
  return trace;
}

// The account database is asked first, by the real user id; USER and then LOGNAME serve when it
// has no entry. May still be empty. pw_name points into buf, and is copied into the result before
// buf goes.
std::string userName() {
  std::vector<char> buf(16384);
  passwd pw{}, *res = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name) return res->pw_name;
  std::string u = getEnv("USER");
  return u.empty() ? getEnv("LOGNAME") : u;
}

std::string systemText() {
  std::string name;
  if (FILE* f = std::fopen("/etc/os-release", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      std::string l = line;
      if (!l.starts_with("PRETTY_NAME=")) continue;
      // 12 is the length of PRETTY_NAME=. The loops below strip the line end and the quotes, so
      // "Debian GNU/Linux 12" in quotes becomes the bare name.
      name = l.substr(12);
      while (!name.empty() && (name.back() == '\n' || name.back() == '"' || name.back() == '\'')) name.pop_back();
      while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.erase(0, 1);
    }
    std::fclose(f);
  }
  utsname u{};
  std::string kernel = uname(&u) == 0 ? std::string(u.sysname) + " " + u.release + " " + u.machine : osName();
  // For example "Debian GNU/Linux 12, Linux 6.1.0 x86_64", or the kernel part alone when no name
  // was found.
  return name.empty() ? kernel : name + ", " + kernel;
}

// Candidates only: none is checked for existence, and two may lead to the same folder through a
// link. The last is Flatpak's.
std::vector<std::string> steamRoots() {
  std::string h = homeDir();
  if (h.empty()) return {};
  return {joinPath(h, ".steam/steam"), joinPath(h, ".local/share/Steam"),
          joinPath(h, ".var/app/com.valvesoftware.Steam/.local/share/Steam")};
}

// The root always comes first, and alone when the mount table can't be read. Other mounts count
// only below the three folders named in the loop, each path once.
std::vector<std::string> drives() {
  std::vector<std::string> r{"/"};
  auto text = readSmallFile("/proc/self/mounts", 1u << 20);
  if (!text) return r;
  // "device mountpoint type ...", blanks in names written \040
  for (size_t i = 0; i < text->size();) {
    size_t e = text->find('\n', i);
    // The last line may lack its line end; i then moves past the size and the loop stops.
    if (e == std::string::npos) e = text->size();
    std::string line = text->substr(i, e - i);
    i = e + 1;
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (b == std::string::npos) continue;
    std::string raw = line.substr(a + 1, b - a - 1), p;
    for (size_t k = 0; k < raw.size(); k++) {
      // A backslash with three characters after it is an octal code: \040 is 32, a blank, so
      // /mnt/My\040Disk becomes /mnt/My Disk. k skips the three digits, and the loop's own step
      // the backslash.
      if (raw[k] == '\\' && k + 3 < raw.size()) {
        p += static_cast<char>(std::strtol(raw.substr(k + 1, 3).c_str(), nullptr, 8));
        k += 3;
      } else {
        p += raw[k];
      }
    }
    for (const char* top : {"/media/", "/run/media/", "/mnt/"})
      if (p.starts_with(top) && std::find(r.begin(), r.end(), p) == r.end()) r.push_back(p);
  }
  return r;
}

// Whether the process pid is Steam by its name: the program ("steam") or the script
// that starts it ("steam.sh"). Without a /proc to ask, a live process counts.
static bool isSteam(long pid, const std::string& procRoot) {
  struct stat st{};
  if (::stat(procRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  std::string dir = joinPath(procRoot, std::to_string(pid));
  if (auto comm = readSmallFile(joinPath(dir, "comm"), 64)) {
    std::string name = trimSpace(*comm);
    if (name == "steam" || name == "steam.sh") return true;
  }
  // Reached when comm gives no match, since a process can change that name. readlink adds no end
  // mark, so the name is cut by the length n; an unreadable link gives -1 and counts as not Steam.
  char buf[4096];
  ssize_t n = ::readlink(joinPath(dir, "exe").c_str(), buf, sizeof buf - 1);
  return n > 0 && baseName(std::string(buf, static_cast<size_t>(n))) == "steam";
}

bool steamRunning(const std::string& pidFile, const std::string& procRoot) {
  auto text = readSmallFile(pidFile, 64);
  if (!text) return false;
  char* end = nullptr;
  long pid = std::strtol(text->c_str(), &end, 10);
  // end still at the start means that the file held no number.
  if (pid <= 0 || end == text->c_str()) return false;
  // A stale file names a number the system may have given another program since.
  return isSteam(pid, procRoot);
}

bool steamRunning() {
  std::string h = homeDir();
  if (h.empty()) return false;
  return steamRunning(joinPath(h, ".steam", "steam.pid"), "/proc");
}

const char* osName() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unix";
#endif
}

// Fixed when compiled: a 32-bit build on a 64-bit system still says 386.
const char* archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#else
  return "unknown";
#endif
}

// A name with a slash is tested as it stands, without PATH. Otherwise the first match in PATH
// order wins, and an empty result means none.
std::string lookPath(const std::string& name) {
  auto executable = [](const std::string& p) {
    struct stat st;
    // Folders usually carry the execute bit too, so the test for a regular file is needed.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return executable(name) ? name : "";
  std::string path = getEnv("PATH");
  size_t i = 0;
  // <= rather than <, so that an empty entry at the end counts: "/bin:" tries /bin and then the
  // current folder. An empty PATH gives one pass, in the current folder.
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    std::string d = path.substr(i, j - i);
    if (d.empty()) d = ".";
    std::string full = d + "/" + name;
    if (executable(full)) return full;
    i = j + 1;
  }
  return "";
}

bool underWine() { return false; }

}  // namespace vessora::plat
