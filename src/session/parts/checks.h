// The checks before a build, a part of the session: the build folder's probe (on a thread
// of its own, again every half minute and for every build asked for), another installer's
// lock, the game folder's test, and the copy's version check. Only the UI thread touches
// it; the probe and the copy check reach it through events.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "game/gamecopy.h"
#include "session/events.h"

namespace vessora {

class Checks {
 public:
  using Post = std::function<void(Event)>;
  Checks() = default;
  ~Checks() { stop(); }
  Checks(const Checks&) = delete;
  Checks& operator=(const Checks&) = delete;
  // Where the background checks post what they find; set once, before any check.
  void setPost(Post post) { post_ = std::move(post); }
  // Stops the background checks and waits for them.
  void stop();

  // What the start screen says of the build folder, as far as the probes have found out.
  const Preflight& preflight() const { return pre_; }
  // Follows dir, the build folder, and root's lock: a probe when the folder changed and
  // every half minute, the lock every two seconds.
  void watchRoot(const std::shared_ptr<const Manifest>& m, const std::string& dir, const std::string& root,
                 Steady::time_point now);
  // A build asked for: it waits for a probe of dir begun after now.
  void askBuild(const std::shared_ptr<const Manifest>& m, const std::string& dir, Steady::time_point now);
  bool buildPending() const { return buildAfter_ != 0; }
  // A probe's answer, with the build folder now; gives what a build waiting for it starts
  // with (another probe is begun when the answer is older than the ask or of another folder).
  std::optional<Preflight> probed(const ev::RootProbed& x, const std::shared_ptr<const Manifest>& m,
                                  const std::string& dir, Steady::time_point now);
  // When the start screen's next probe or lock check is due.
  Steady::time_point due() const;

  // The game folder's test, read from the disk at most once a second.
  bool gameFound(const Manifest& m, const std::string& game, Steady::time_point now) const;

  // The chosen copy's version, as far as its check has come.
  const CopyCheck::Seen& copy() const { return copy_; }
  // Starts a check of game when it (or its files) changed; true when copy() changed now.
  bool checkCopy(const Manifest& m, const std::string& game, const Stamps& known);
  // A check's news; true when it is the followed check's.
  bool copyNews(const ev::CopyProgress& x);
  // The tour shows a verdict of its own.
  void sampleCopy(CopyCheck::Seen s) { copy_ = std::move(s); }

 private:
  void probe(const std::shared_ptr<const Manifest>& m, const std::string& dir, Steady::time_point now);

  Post post_;
  uint64_t probes_ = 0;      // probes of the build folder begun
  uint64_t buildAfter_ = 0;  // the probe a build asked for waits on (0: none asked)
  bool probing_ = false;
  Preflight pre_;
  std::string preFor_;
  Steady::time_point preAt_{};
  Steady::time_point lockAt_{};
  mutable bool gameOk_ = false;  // a memo of the disk's answer
  mutable std::string gameOkFor_;
  mutable Steady::time_point gameOkAt_{};
  CopyCheck::Seen copy_;
  CopyWatch copyWatch_;
  std::jthread prober_;  // the build folder's probe
};

}  // namespace vessora
