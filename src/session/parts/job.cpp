// The build job on its own thread: downloads, the setup in a pseudo console, the log,
// its end.
#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <thread>

#include "core/buildinfo.h"
#include "data/diagnostics.h"
#include "fetch/fetch.h"
#include "aftercare/hints.h"
#include "text/i18n.h"
#include "job.h"
#include "saves/backup.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {

namespace {

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += to.size()) s.replace(i, from.size(), to);
}

// Why a build cannot take its root's lock, in the words the fail screen shows.
std::string lockRefusal(const Error& e, bool busy, const std::string& path) {
  if (busy) return otherInstaller();
  switch (e.sys()) {
    case ELOOP: return trf("{} is not a file the installer made. Move or delete it, then build again.", path);
    case EACCES:
    case EPERM:
    case EROFS: return trf("The build folder cannot be written: {}.", e.message());
    default: return trf("The build folder cannot be locked against a second installer: {}.", e.message());
  }
}

}  // namespace

Job::Job(std::shared_ptr<const Manifest> m, Plan plan, std::shared_future<void> after)
      : m_(std::move(m)), plan_(std::move(plan)), after_(std::move(after)) {
  ended_ = endPromise_.get_future().share();
  model_.reset(m_->gettingSource());
  if (plan_.post) poster_ = std::jthread([this](std::stop_token st) { postLoop(st); });
  thread_ = std::jthread([this] { run(); });
}

Job::~Job() {
  cancel();
  if (thread_.joinable()) thread_.join();
  if (killer_.joinable()) killer_.join();
  poster_ = {};
}

std::string buildLockPath(const std::string& root) { return joinPath(root, ".vessora-lock"); }

void Job::openLog() {
  (void)makeFolders(plan_.logs);  // without it the build runs without its log file
  // Two builds in one second get two logs: -2, -3... after the second one's time. Only
  // one build at a time reaches this (a new one waits for the one before).
  std::string base = joinPath(plan_.logs, plan_.logName), path = base + ".log";
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(pathOf(path), ec) && n < 1000; n++) path = base + "-" + std::to_string(n) + ".log";
  auto opened = File::create(path, 0666);
  if (!opened) return;
  log_ = std::move(*opened);
  (void)log_.write(fmt::format("vessora installer: {} at {}, {}/{}\ngame: {}\nbuilding in: {}\n", m_->repo, plan_.commit,
                               plat::osName(), plat::archName(), plan_.game, plan_.repoDir));
  std::lock_guard l(mu_);
  logPath_ = path;
  version_++;
}

void Job::run() {
  if (after_.valid() && after_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    {
      std::lock_guard l(mu_);
      model_.stepText = tr("Stopping the previous build\u2026");
      version_++;
    }
    changed();
    after_.wait();
    {
      std::lock_guard l(mu_);
      model_.stepText = m_->gettingSource();
      version_++;
    }
    changed(true);
  }
  openLog();
  changed();
  int64_t code;
  try {
    // Two installers unpacking under each other's setup would both report a build that
    // neither made: no build goes ahead without the lock.
    bool busy = false;
    auto lk = FileLock::take(buildLockPath(plan_.root), busy);
    if (lk) {
      lock_ = std::move(*lk);
      code = runBuild();
    } else {
      std::string why = lockRefusal(lk.error(), busy, buildLockPath(plan_.root));
      out(why + "\n");
      setReason(why);
      code = -1;
    }
  } catch (const std::exception& e) {
    note("panic: {}", e.what());
    setReason(trf("The installer met an internal error: {}", e.what()));
    code = -1;
  } catch (...) {
    note("panic: unknown failure in the build job");
    setReason(tr("The installer met an internal error."));
    code = -1;
  }
  finish(code);
  // The end goes from this thread, not the poster's, so that it is in the window's inbox
  // once ended() is ready.
  if (plan_.post) {
    Progress p;
    snapshot(p);
    plan_.post(ev::BuildEnded{plan_.serial, std::move(p)});
  }
  endPromise_.set_value();
}

void Job::changed(bool always) {
  if (!plan_.post) return;
  bool wake;
  {
    std::lock_guard l(postMu_);
    // Only an idle poster needs waking: one in its pause looks when the pause is over.
    wake = (idle_ && !dirty_) || (always && !urgent_);
    dirty_ = true;
    urgent_ = urgent_ || always;
  }
  if (wake) postCv_.notify_one();
}

// A stream of output would wake the window for every read; 30 a second is what it shows.
// After each post the poster pauses 33 ms and then posts what changed meanwhile, so the
// newest line never waits for the next one; a stream wakes it once a post, for the
// pause's end (an urgent change cuts the pause short).
void Job::postLoop(std::stop_token stop) {
  std::unique_lock l(postMu_);
  for (;;) {
    idle_ = true;
    bool woke = postCv_.wait(l, stop, [this] { return dirty_; });
    idle_ = false;
    if (!woke) return;
    dirty_ = urgent_ = false;
    l.unlock();
    Progress p;
    snapshot(p);
    plan_.post(ev::BuildProgress{plan_.serial, std::move(p)});
    l.lock();
    // Counted from the end of the post: a slow wake never shortens the pause.
    postCv_.wait_until(l, stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(33), [this] { return urgent_; });
    if (stop.stop_requested()) return;
  }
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
  p.logPath = logPath_;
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
  std::string text = logText_.Feed(s);
  if (plan_.echo) plan_.echo(text);
  if (log_.isOpen()) {
    logBuf_.append(text);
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

// The player's kept files, copied away before anything of the build folder changes; a
// backup that cannot be made stops the build here.
bool Job::backUpKept() {
  if (m_->keep.empty() || plan_.backups.empty()) return true;
  {
    std::lock_guard l(mu_);
    model_.stepText = tr("Saving your files\u2026");
    version_++;
  }
  changed();
  auto saved = backUp(plan_.repoDir, m_->keep, plan_.backups, m_->name(), Clock::to_time_t(Clock::now()), 10, {}, &stop_);
  {
    std::lock_guard l(mu_);
    model_.stepText = tr("Getting the vessora's source");
    version_++;
  }
  if (!saved && stop_) return false;
  if (!saved) {
    out(saved.error().message() + "\n");
    setReason(trf("Your saves could not be backed up, so nothing was changed: {}", saved.error().message()));
    return false;
  }
  if (saved->files > 0)
    out(trn("Saved {} file of yours to {}", "Saved {} files of yours to {}", saved->files, saved->files, saved->zip) + "\n");
  return true;
}

int64_t Job::runBuild() {
  if (!backUpKept()) return -1;
  std::vector<Source> list{{m_->repo, plan_.commit, m_->name(), m_->sha256}};
  list.insert(list.end(), m_->sources.begin(), m_->sources.end());
  for (auto& s : list) {
    if (stop_) return -1;
    out(trf("Downloading {} ({})", s.repo, s.ref) + "\n");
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
    o.mirrors = m_->mirrors;
    o.sha256 = s.sha256;
    if (&s == &list.front()) o.keep = m_->keep;  // only the port's own archive goes into the build folder
    o.onNote = [this](const std::string& line) { out(line); };
    o.onRetry = [&](double seconds, int attempt, int of) {
      setTransfer(trf("Connection lost; trying again in {} s (try {} of {})", fmt::format("{:g}", seconds), attempt, of),
                  -1);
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
  std::vector<std::string> cmd = perOS(m_->setup);
  std::string choices;
  for (auto& id : m_->picked(plan_.picked)) choices += (choices.empty() ? "" : ",") + id;
  for (auto& el : cmd) {
    replaceAll(el, "{game}", plan_.game);
    replaceAll(el, "{choices}", choices);
  }
  if (cmd.empty()) {
    setReason(trf("This installer has no setup command for {}.", plat::osName()));
    return -1;
  }
  std::string echo = "\n> ";
  for (size_t i = 0; i < cmd.size(); i++) echo += (i ? " " : "") + cmd[i];
  out(echo + "\n");
  if (stop_) return -1;
  auto p = term::Start(plan_.repoDir, cmd[0], std::vector<std::string>(cmd.begin() + 1, cmd.end()));
  if (!p) {
    out(p.error().message() + "\n");
    setReason(trf("Could not start the setup: {}", p.error().message()));
    return -1;
  }
  auto& proc = *p;
  {
    std::lock_guard l(mu_);
    pid_ = proc->Pid();
    version_++;
  }
  setRunningTree(proc->Pid());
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
  setRunningTree(0);
  return proc->Wait();
}

void Job::finish(int64_t code) {
  std::string why;
  // Outside the lock: the output is read from disk and matched against every line. This
  // thread alone writes the model, so reading it here needs no lock.
  std::string hint = code != 0 && code != -1 && !stop_ ? hintFor(*m_, model_.lines, plan_.repoDir, plan_.start) : "";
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
    if (reason_.empty() && code != 0) reason_ = trf("The setup ended with exit code {}.", code);
    hint_ = std::move(hint);
    why = reason_;
  }
  flushLog();
  lock_ = FileLock();  // before the end is announced, so a build that follows finds it free
  if (log_.isOpen()) {
    long long secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - plan_.start).count();
    (void)log_.write(fmt::format("\n== exit code {} after {}\n", code, duration(secs)));  // as for every log line
    note("setup exit {}: {} (its output: {})", code, why, logPath_);
    (void)log_.close();
  } else {
    note("setup exit {}: {}", code, why);
  }
  std::lock_guard l(mu_);
  finished_ = true;
  code_ = code;
  version_++;
}

}  // namespace vessora
