#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app.h"
#include "buildinfo.h"
#include "fatal.h"
#include "fetch.h"
#include "paths.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {
namespace {

// Upper case of the first character, for the scripts a reason is likely written in.
std::string upperFirst(const std::string& s) {
  if (s.empty()) return s;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) {
    std::string r = s;
    if (c >= 'a' && c <= 'z') r[0] = static_cast<char>(c - 32);
    return r;
  }
  size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (!n || n > s.size()) return s;
  uint32_t v = c & (0x7F >> n);
  for (size_t i = 1; i < n; i++) {
    unsigned char d = static_cast<unsigned char>(s[i]);
    if ((d & 0xC0) != 0x80) return s;
    v = (v << 6) | (d & 0x3F);
  }
  uint32_t u = v;
  if ((v >= 0xE0 && v <= 0xFE && v != 0xF7) || (v >= 0x3B1 && v <= 0x3CB && v != 0x3C2) || (v >= 0x430 && v <= 0x44F)) u = v - 0x20;
  else if (v == 0xFF) u = 0x178;
  else if (v >= 0x450 && v <= 0x45F) u = v - 0x50;
  else if (((v >= 0x100 && v <= 0x137) || (v >= 0x14A && v <= 0x177)) && (v & 1)) u = v - 1;
  else if (((v >= 0x139 && v <= 0x148) || (v >= 0x179 && v <= 0x17E)) && !(v & 1)) u = v - 1;
  else if (v == 0x3C2) u = 0x3A3;
  if (u == v) return s;
  std::string enc;
  if (u < 0x800) {
    enc += static_cast<char>(0xC0 | (u >> 6));
    enc += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    enc += static_cast<char>(0xE0 | (u >> 12));
    enc += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    enc += static_cast<char>(0x80 | (u & 0x3F));
  }
  return enc + s.substr(n);
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += to.size()) s.replace(i, from.size(), to);
}

std::string stamp(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm lt = localTime(tt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &lt);
  return buf;
}

}  // namespace

void App::setReason(const std::string& s, uint64_t myGen) {
  std::lock_guard l(mu);
  if (myGen == gen) reason = s;
}

bool App::stopped(const Job& j) {
  std::lock_guard l(mu);
  return scr != workScreen || gen != j.gen;
}

void App::build() {
  if (!m.isGame(st.game)) return;
  save();
  Job j;
  {
    std::lock_guard l(mu);
    scr = workScreen;
    msg.clear();
    details = false;
    resetOutput("Getting the vessora's source");
    reason.clear();
    start = Clock::now();
    j.start = start;
    j.gen = ++gen;
    stop = std::make_shared<std::atomic<bool>>(false);
    j.stop = stop;
  }
  j.root = st.root;
  j.game = st.game;
  j.repoDir = repoDir();
  j.picked = st.pickedList();

  std::string logs = joinPath(st.root, "logs");
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  logPath = joinPath(logs, m.name() + "-" + stamp(j.start) + ".log");
  j.logPath = logPath;
  auto opened = File::create(logPath, 0666);
  auto logf = std::make_shared<File>(opened ? std::move(*opened) : File());
  if (logf->isOpen())
    (void)logf->write(fmt::format("vessora installer: {} at {}, {}/{}\ngame: {}\nbuilding in: {}\n", m.repo, commit,
                                  plat::osName(), plat::archName(), st.game, j.repoDir));
  std::thread([this, logf, j] {
    int64_t code;
    try {
      code = runBuild(logf.get(), j);
    } catch (const std::exception& e) {
      note("panic: {}", e.what());
      setReason(std::string("The installer met an internal error: ") + e.what(), j.gen);
      code = -1;
    } catch (...) {
      note("panic: unknown failure in the build job");
      setReason("The installer met an internal error.", j.gen);
      code = -1;
    }
    finish(code, logf.get(), j);
  }).detach();
}

int64_t App::runBuild(File* logf, const Job& j) {
  std::vector<Source> list{{m.repo, commit, m.name()}};
  list.insert(list.end(), m.sources.begin(), m.sources.end());
  for (auto& s : list) {
    if (stopped(j)) return -1;
    out("Downloading " + s.repo + " (" + s.ref + ")\n", logf, j.gen);
    FetchOptions o;
    o.cancel = j.stop.get();
    if (Error e = fetch(s.repo, s.ref, joinPath(j.root, s.dir), o)) {
      out(e.message() + "\n", logf, j.gen);
      if (j.stop->load()) return -1;
      setReason("Could not download " + s.repo + ". Check the internet connection and try again.", j.gen);
      return -1;
    }
  }
  std::vector<std::string> cmd = perOS(m.setup);
  std::string choices;
  for (auto& id : m.picked(j.picked)) choices += (choices.empty() ? "" : ",") + id;
  for (auto& el : cmd) {
    replaceAll(el, "{game}", j.game);
    replaceAll(el, "{choices}", choices);
  }
  if (cmd.empty()) {
    setReason(std::string("This installer has no setup command for ") + plat::osName() + ".", j.gen);
    return -1;
  }
  std::string echo = "\n> ";
  for (size_t i = 0; i < cmd.size(); i++) echo += (i ? " " : "") + cmd[i];
  out(echo + "\n", logf, j.gen);
  if (stopped(j)) return -1;
  auto p = term::Start(j.repoDir, cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
  if (!p) {
    out(p.error().message() + "\n", logf, j.gen);
    setReason("Could not start the setup: " + p.error().message(), j.gen);
    return -1;
  }
  auto& proc = *p;
  bool killNow;
  {
    std::lock_guard l(mu);
    killNow = scr != workScreen || gen != j.gen;
    if (gen == j.gen) pid = proc->Pid();
  }
  if (killNow) term::Kill(proc->Pid());
  term::Cleaner cleaner;
  char buf[4096];
  for (;;) {
    long n = proc->Read(buf, sizeof buf);
    if (n <= 0) break;
    std::string s = cleaner.Feed(std::string_view(buf, static_cast<size_t>(n)));
    if (!s.empty()) out(s, logf, j.gen);
  }
  if (std::string rest = cleaner.Flush(); !rest.empty()) out(rest, logf, j.gen);
  return proc->Wait();
}

void App::finish(int64_t code, File* logf, const Job& j) {
  std::lock_guard l(mu);
  bool current = gen == j.gen;
  if (current) pid = 0;
  if (!current || scr != workScreen) code = -2;
  std::string why;
  if (current) {
    uint64_t g = j.gen;
    later.push_back([this, code, g] {
      findLaunchers();
      if (gen != g) return;  // a newer build owns the screen now
      if (code == 0 && !launchers.empty()) {
        st.built = commit;
        save();
        scr = doneScreen;
      } else if (code != -2) {
        scr = failScreen;
      }
    });
    if (reason.empty()) {
      for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto at = it->find("Setup stopped:");
        if (at != std::string::npos) {
          reason = trimSpace(it->substr(at + 14));
          break;
        }
      }
    }
    if (reason.empty() && code != 0) reason = "The setup ended with exit code " + std::to_string(code) + ".";
    reason = upperFirst(reason);
    why = reason;
  } else {
    why = "The setup ended with exit code -2.";
  }
  if (logf && logf->isOpen()) {
    long long secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - j.start).count();
    (void)logf->write(fmt::format("\n== exit code {} after {}\n", code, duration(secs)));
    note("setup exit {}: {} (its output: {})", code, why, j.logPath);
    (void)logf->close();
  } else {
    note("setup exit {}: {}", code, why);
  }
}

void App::cancel() {
  int64_t p;
  {
    std::lock_guard l(mu);
    p = pid;
    scr = startScreen;
    msg = "Stopped. Build again to carry on: finished steps are kept.";
    if (stop) stop->store(true);
  }
  if (p != 0) term::Kill(p);
}

}  // namespace vessora
