#include <algorithm>
#include <cstdio>
#include <deque>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app.h"
#include "job.h"
#include "buildinfo.h"
#include "fatal.h"
#include "fetch.h"
#include "cpu.h"
#include "hints.h"
#include "paths.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {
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

namespace {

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

std::string grouped(size_t n) {
  std::string d = std::to_string(n), r;
  for (size_t i = 0; i < d.size(); i++) {
    if (i && (d.size() - i) % 3 == 0) r += ' ';
    r += d[i];
  }
  return r;
}

}  // namespace

std::string sizeText(double b) {
  char buf[32];
  if (b < 1e6) std::snprintf(buf, sizeof buf, "%.0f KB", b / 1e3);
  else if (b < 1e9) std::snprintf(buf, sizeof buf, "%.1f MB", b / 1e6);
  else std::snprintf(buf, sizeof buf, "%.2f GB", b / 1e9);
  return buf;
}

std::string downloadLine(const std::string& repo, long long got, long long total, double perSecond) {
  std::string s = "Downloading " + repo + ": " + sizeText(static_cast<double>(got));
  if (total > 0) {
    long long pct = std::min(100LL, got * 100 / total);
    s += " of " + sizeText(static_cast<double>(total)) + " (" + std::to_string(pct) + " %)";
  }
  if (perSecond > 0) s += " \u00b7 " + sizeText(perSecond) + "/s";
  return s;
}

std::string unpackLine(const std::string& name, size_t done, size_t all) {
  return "Unpacking " + name + ": " + grouped(done) + " of " + grouped(all) + " files";
}

// ---- the job, on its own thread ----

Job::Job(const Manifest& m, Plan plan, File log, std::shared_future<void> after)
    : m_(m), plan_(std::move(plan)), log_(std::move(log)), after_(std::move(after)) {
  ended_ = endPromise_.get_future().share();
  model_.reset("Getting the vessora's source");
  thread_ = std::jthread([this] { run(); });
}

Job::~Job() {
  cancel();
  if (thread_.joinable()) thread_.join();
  if (killer_.joinable()) killer_.join();
}

std::string buildLockPath(const std::string& root) { return joinPath(root, ".vessora-lock"); }

void Job::run() {
  if (after_.valid() && after_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    {
      std::lock_guard l(mu_);
      model_.stepText = "Stopping the previous build\u2026";
      version_++;
    }
    changed();
    after_.wait();
    {
      std::lock_guard l(mu_);
      model_.stepText = "Getting the vessora's source";
      version_++;
    }
    changed(true);
  }
  int64_t code;
  try {
    // Two installers unpacking under each other's setup would both report a build that
    // neither made. A lock that cannot be made at all (a read-only root) stops nothing
    // here: writing there fails with its own reason.
    bool busy = false;
    auto lk = FileLock::take(buildLockPath(plan_.root), busy);
    if (lk) lock_ = std::move(*lk);
    if (busy) {
      out(std::string(otherInstaller) + "\n");
      setReason(otherInstaller);
      code = -1;
    } else {
      code = runBuild();
    }
  } catch (const std::exception& e) {
    note("panic: {}", e.what());
    setReason(std::string("The installer met an internal error: ") + e.what());
    code = -1;
  } catch (...) {
    note("panic: unknown failure in the build job");
    setReason("The installer met an internal error.");
    code = -1;
  }
  finish(code);
  endPromise_.set_value();
  changed(true);  // after the end is ready: the window may act on it at once
}

void Job::changed(bool always) {
  if (!plan_.wake) return;
  // A stream of output would wake the window for every read; 30 a second is what it shows.
  auto now = std::chrono::steady_clock::now();
  if (!always && now - woke_ < std::chrono::milliseconds(33)) return;
  woke_ = now;
  plan_.wake();
}

bool Job::snapshot(Progress& p) const {
  std::lock_guard l(mu_);
  if (p.version == version_) return false;
  p.version = version_;
  p.step = model_.step;
  p.steps = model_.steps;
  p.stepText = model_.stepText;
  p.reason = reason_;
  p.hint = hint_;
  p.pid = pid_;
  p.ended = finished_;
  p.code = code_;
  p.transfer = transfer_;
  p.transferFrac = transferFrac_;
  // The newest lines the screens can show: at least 60, and at least 12 that are not blank.
  const auto& all = model_.lines;
  size_t from = all.size(), nonBlank = 0;
  while (from > 0 && (all.size() - from < 60 || nonBlank < 12)) {
    from--;
    if (!isBlank(all[from])) nonBlank++;
  }
  p.lines.assign(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  return true;
}

std::vector<std::string> Job::allLines() const {
  std::lock_guard l(mu_);
  return {model_.lines.begin(), model_.lines.end()};
}

void Job::cancel() {
  int64_t p = 0;
  stop_ = true;
  {
    std::lock_guard l(mu_);
    if (killing_ || pid_ == 0) return;
    killing_ = true;
    p = pid_;
  }
  // The tree kill waits for the processes to go: never on the caller's thread. The setup
  // is not reaped while it runs, so its number still names it.
  killer_ = std::jthread([this, p] {
    std::lock_guard r(reapMu_);
    {
      std::lock_guard l(mu_);
      if (pid_ != p) return;  // already reaped
    }
    term::Kill(p);
  });
}

void Job::type(std::string_view s) {
  std::lock_guard l(inMu_);
  if (s.empty()) return;
  lineOpen_ = s.back() != '\n' && s.back() != '\r';
  // Typed ahead, while the sources download: kept for the setup (within reason).
  if (!proc_) {
    if (typedAhead_.size() + s.size() <= 64 * 1024) typedAhead_.append(s);
    return;
  }
  (void)proc_->Write(s);  // a setup that has closed its terminal takes nothing more
}

// Under inMu_, with a setup running: the terminal's end-of-file character, twice when
// it first has to end a line that was typed without its line feed.
void Job::sendEnd() { (void)proc_->Write(lineOpen_ ? "\x04\x04" : "\x04"); }

void Job::endInput() {
  std::lock_guard l(inMu_);
  if (inputEnded_) return;
  inputEnded_ = true;
  if (proc_) sendEnd();
}

void Job::setReason(const std::string& s) {
  {
    std::lock_guard l(mu_);
    reason_ = s;
    version_++;
  }
  changed();
}

void Job::setTransfer(std::string line, double frac) {
  {
    std::lock_guard l(mu_);
    transfer_ = std::move(line);
    transferFrac_ = frac;
    version_++;
  }
  changed();
}

void Job::flushLog() {
  if (log_.isOpen() && !logBuf_.empty()) (void)log_.write(logBuf_);  // a full disk costs the log, not the build
  logBuf_.clear();
  logFlushed_ = std::chrono::steady_clock::now();
}

void Job::out(std::string_view s) {
  if (plan_.echo) plan_.echo(s.find('\r') == std::string_view::npos ? std::string(s) : logText(s));
  if (log_.isOpen()) {
    if (s.find('\r') == std::string_view::npos) logBuf_.append(s);
    else logBuf_.append(logText(s));
    // A stream of output goes to the disk in large writes; a trickle at once.
    if (logBuf_.size() >= 64 * 1024 || s.size() < 2048 ||
        std::chrono::steady_clock::now() - logFlushed_ > std::chrono::milliseconds(250))
      flushLog();
  }
  {
    std::lock_guard l(mu_);
    model_.feed(s);
    version_++;
  }
  changed();
}

int64_t Job::runBuild() {
  std::vector<Source> list{{m_.repo, plan_.commit, m_.name(), m_.sha256}};
  list.insert(list.end(), m_.sources.begin(), m_.sources.end());
  for (auto& s : list) {
    if (stop_) return -1;
    out("Downloading " + s.repo + " (" + s.ref + ")\n");
    FetchOptions o;
    o.cancel = &stop_;
    // The screen's line about the transfer, a few times a second; the rate over the last
    // two seconds.
    using steady = std::chrono::steady_clock;
    std::deque<std::pair<steady::time_point, long long>> seen;
    steady::time_point shown{};
    o.onBytes = [&](long long got, long long total) {
      auto now = steady::now();
      if (now - shown < std::chrono::milliseconds(250) && got != total) return;
      shown = now;
      seen.emplace_back(now, got);
      while (seen.size() > 2 && now - seen[1].first >= std::chrono::seconds(2)) seen.pop_front();
      double dt = std::chrono::duration<double>(now - seen.front().first).count();
      double rate = dt > 0.2 ? static_cast<double>(got - seen.front().second) / dt : 0;
      setTransfer(downloadLine(s.repo, got, total, rate), total > 0 ? static_cast<double>(got) / static_cast<double>(total) : -1);
    };
    o.onFiles = [&](size_t done, size_t all) {
      auto now = steady::now();
      if (now - shown < std::chrono::milliseconds(250) && done != all && done != 0) return;
      shown = now;
      setTransfer(unpackLine(s.dir, done, all), all ? static_cast<double>(done) / static_cast<double>(all) : -1);
    };
    Trouble why;
    o.trouble = &why;
    o.mirrors = m_.mirrors;
    o.sha256 = s.sha256;
    o.onNote = [this](const std::string& line) { out(line); };
    o.onRetry = [&](double seconds, int attempt, int of) {
      setTransfer(fmt::format("Connection lost; trying again in {:g} s (try {} of {})", seconds, attempt, of), -1);
    };
    Error fe = fetch(s.repo, s.ref, joinPath(plan_.root, s.dir), o);
    setTransfer("", -1);
    if (Error e = std::move(fe)) {
      out(e.message() + "\n");
      if (stop_) return -1;
      setReason(troubleReason(why, s.repo));
      return -1;
    }
  }
  std::vector<std::string> cmd = perOS(m_.setup);
  std::string choices;
  for (auto& id : m_.picked(plan_.picked)) choices += (choices.empty() ? "" : ",") + id;
  for (auto& el : cmd) {
    replaceAll(el, "{game}", plan_.game);
    replaceAll(el, "{choices}", choices);
  }
  if (cmd.empty()) {
    setReason(std::string("This installer has no setup command for ") + plat::osName() + ".");
    return -1;
  }
  std::string echo = "\n> ";
  for (size_t i = 0; i < cmd.size(); i++) echo += (i ? " " : "") + cmd[i];
  out(echo + "\n");
  if (stop_) return -1;
  auto p = term::Start(plan_.repoDir, cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
  if (!p) {
    out(p.error().message() + "\n");
    setReason("Could not start the setup: " + p.error().message());
    return -1;
  }
  auto& proc = *p;
  {
    std::lock_guard l(mu_);
    pid_ = proc->Pid();
    version_++;
  }
  changed();
  {
    std::lock_guard l(inMu_);
    proc_ = proc.get();
    if (!typedAhead_.empty()) (void)proc_->Write(typedAhead_);
    typedAhead_.clear();
    if (inputEnded_) sendEnd();
  }
  // A cancel that came while the setup started: its tree goes now.
  if (stop_) term::Kill(proc->Pid());
  term::Cleaner cleaner;
  std::string buf(64 * 1024, '\0');
  // Output that trickles in (under 32 KB a second over the last tenth of a second) is
  // taken in batches every 20 ms: the screen shows it a tick later at most, and the
  // thread wakes 50 times a second instead of once a line. A stream is read at once.
  auto window = std::chrono::steady_clock::now();
  size_t windowBytes = 0;
  bool trickle = false;
  for (;;) {
    long n = proc->Read(buf.data(), buf.size());
    if (n <= 0) break;
    std::string s = cleaner.Feed(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (!s.empty()) out(s);
    windowBytes += static_cast<size_t>(n);
    auto now = std::chrono::steady_clock::now();
    if (now - window >= std::chrono::milliseconds(100)) {
      trickle = windowBytes < 3200;
      windowBytes = 0;
      window = now;
    }
    if (trickle) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (std::string rest = cleaner.Flush(); !rest.empty()) out(rest);
  flushLog();
  {
    std::lock_guard l(inMu_);
    proc_ = nullptr;
  }
  // Its number is given up only here, and never while a kill by that number runs.
  std::lock_guard r(reapMu_);
  {
    std::lock_guard l(mu_);
    pid_ = 0;
    version_++;
  }
  return proc->Wait();
}

void Job::finish(int64_t code) {
  std::string why;
  // Outside the lock: the output is read from disk and matched against every line. This
  // thread alone writes the model, so reading it here needs no lock.
  std::string hint = code != 0 && code != -1 && !stop_ ? hintFor(m_, model_.lines, plan_.repoDir, plan_.start) : "";
  {
    std::lock_guard l(mu_);
    pid_ = 0;
    if (stop_) code = -2;
    if (reason_.empty()) {
      for (auto it = model_.lines.rbegin(); it != model_.lines.rend(); ++it) {
        auto at = it->find("Setup stopped:");
        if (at != std::string::npos) {
          reason_ = upperFirst(trimSpace(it->substr(at + 14)));
          break;
        }
      }
    }
    if (reason_.empty() && code != 0) reason_ = "The setup ended with exit code " + std::to_string(code) + ".";
    hint_ = std::move(hint);
    why = reason_;
  }
  flushLog();
  lock_ = FileLock();  // before the end is announced, so a build that follows finds it free
  if (log_.isOpen()) {
    long long secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - plan_.start).count();
    (void)log_.write(fmt::format("\n== exit code {} after {}\n", code, duration(secs)));  // as for every log line
    note("setup exit {}: {} (its output: {})", code, why, plan_.logPath);
    (void)log_.close();
  } else {
    note("setup exit {}: {}", code, why);
  }
  std::lock_guard l(mu_);
  finished_ = true;
  code_ = code;
  version_++;
}

// ---- the application's side, on the UI thread ----

std::string App::buildRefusal() {
  if (std::string no = cpuProblem(m.cpu); !no.empty()) return no;
  if (!m.isGame(st.game)) return m.game.name + " was not found: choose its folder first.";
  if (std::string no = copyRefusal(); !no.empty()) return no;
  if (const Preflight& p = preflight(); !p.problem.empty()) return p.problem;
  if (FileLock::heldElsewhere(buildLockPath(st.root))) return otherInstaller;
  return "";
}

void App::build() {
  // Every button that builds may find the build refused: it says why where the user looks.
  if (std::string no = buildRefusal(); !no.empty()) {
    msg = no;
    return;
  }
  save();
  scr = workScreen;
  msg.clear();
  supportFile.clear();
  details = false;
  Job::Plan p;
  p.start = Clock::now();
  p.root = st.root;
  p.game = st.game;
  p.repoDir = repoDir();
  p.picked = st.pickedList();
  p.commit = commit;
  p.echo = echo;
  p.wake = [this] { wake(); };

  std::string logs = joinPath(st.root, "logs");
  std::error_code ec;
  std::filesystem::create_directories(pathOf(logs), ec);
  // Two builds in one second get two logs: -2, -3... after the second one's time.
  std::string base = joinPath(logs, m.name() + "-" + stamp(p.start));
  logPath = base + ".log";
  for (int n = 2; std::filesystem::exists(pathOf(logPath), ec) && n < 1000; n++)
    logPath = base + "-" + std::to_string(n) + ".log";
  p.logPath = logPath;
  auto opened = File::create(logPath, 0666);
  File logf = opened ? std::move(*opened) : File();
  if (logf.isOpen())
    (void)logf.write(fmt::format("vessora installer: {} at {}, {}/{}\ngame: {}\nbuilding in: {}\n", m.repo, commit,
                                 plat::osName(), plat::archName(), st.game, p.repoDir));
  std::shared_future<void> after;
  if (job) {
    after = job->ended();
    retired.push_back(std::move(job));
  }
  start = p.start;
  job = std::make_unique<Job>(m, std::move(p), std::move(logf), after);
  view = Progress{};
  job->snapshot(view);
  endSeen = false;
}

void App::cancel() {
  scr = startScreen;
  msg = "Stopped. Build again to carry on: finished steps are kept.";
  if (job) job->cancel();
}

// The job's end, seen at a tick: the launcher list, then the done or fail screen.
void App::jobEnded() {
  endSeen = true;
  findLaunchers();
  int64_t code = view.code;
  if (code == 0 && !launchers.empty()) {
    st.built = commit;
    save();
    scr = doneScreen;
  } else if (code != -2) {
    scr = failScreen;
  }
}

}  // namespace vessora
