// The checks before a build: the build folder's probe and lock, the game folder's test,
// the copy's version check.
#include "session/parts/checks.h"

#include "platform/files.h"
#include "session/parts/job.h"

namespace vessora {

void Checks::stop() {
  copyWatch_ = CopyWatch();
  prober_ = {};
}

// Writing a probe may wait on a slow or network drive: never on the UI thread.
void Checks::probe(const std::shared_ptr<const Manifest>& m, const std::string& dir, Steady::time_point now) {
  if (probing_) return;  // its answer asks for the next one when a build waits
  probing_ = true;
  preAt_ = now;
  if (prober_.joinable()) prober_.join();  // it has posted its answer
  prober_ = std::jthread([post = post_, m, dir, n = ++probes_] {
    Preflight p = checkRoot(*m, dir);
    post(ev::RootProbed{dir, std::move(p), n});
  });
}

void Checks::watchRoot(const std::shared_ptr<const Manifest>& m, const std::string& dir, const std::string& root,
                       Steady::time_point now) {
  if (dir != preFor_) {
    // Another folder: what was said of the last one no longer holds.
    pre_ = {};
    preFor_ = dir;
    preAt_ = {};
  }
  if (preAt_ == Steady::time_point{} || now - preAt_ >= std::chrono::seconds(30)) probe(m, dir, now);
  // Another installer's build ends at any moment: its lock is asked about more often.
  if (now - lockAt_ >= std::chrono::seconds(2)) {
    lockAt_ = now;
    bool other = pre_.problem.empty() || pre_.problem == otherInstaller();
    bool busy = other && FileLock::heldElsewhere(buildLockPath(root));
    if (busy) pre_.problem = otherInstaller();
    else if (pre_.problem == otherInstaller()) pre_.problem.clear();
  }
}

void Checks::askBuild(const std::shared_ptr<const Manifest>& m, const std::string& dir, Steady::time_point now) {
  // Asked now, not as last probed: the folder may have changed since.
  buildAfter_ = probes_ + 1;
  probe(m, dir, now);
}

std::optional<Preflight> Checks::probed(const ev::RootProbed& x, const std::shared_ptr<const Manifest>& m,
                                        const std::string& dir, Steady::time_point now) {
  probing_ = false;
  if (x.dir == preFor_) {
    bool busy = pre_.problem == otherInstaller();
    pre_ = x.result;
    if (busy && pre_.problem.empty()) pre_.problem = otherInstaller();
  }
  if (!buildAfter_) return std::nullopt;
  // A build waits for a probe of its folder begun after it was asked for.
  if (x.probe >= buildAfter_ && x.dir == dir) {
    buildAfter_ = 0;
    return x.result;
  }
  buildAfter_ = probes_ + 1;
  probe(m, dir, now);
  return std::nullopt;
}

Steady::time_point Checks::due() const {
  // Another installer's lock is asked about often only while it stops this one: its end
  // enables Build.
  auto at = preAt_ + std::chrono::seconds(30);
  if (pre_.problem == otherInstaller()) at = std::min(at, lockAt_ + std::chrono::seconds(2));
  return at;
}

bool Checks::gameFound(const Manifest& m, const std::string& game, Steady::time_point now) const {
  if (now - gameOkAt_ >= std::chrono::seconds(1) || gameOkFor_ != game) {
    gameOk_ = m.isGame(game);
    gameOkFor_ = game;
    gameOkAt_ = now;
  }
  return gameOk_;
}

bool Checks::checkCopy(const Manifest& m, const std::string& game, const Stamps& known) {
  auto now = copyWatch_.see(m, game, known, [post = post_](uint64_t n, const CopyCheck::Seen& x) {
    post(ev::CopyProgress{n, x});
  });
  if (!now) return false;
  copy_ = std::move(*now);
  return true;
}

bool Checks::copyNews(const ev::CopyProgress& x) {
  if (x.serial != copyWatch_.serial()) return false;
  copy_ = x.seen;
  return true;
}

}  // namespace vessora
