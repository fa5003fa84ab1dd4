// The build job: one build from its downloads to its result, on a thread of its own.
// It owns everything it writes (the output model, reason, pid, its end) behind its own
// lock, and the window reads that through one snapshot per tick.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text/i18n.h"
#include "data/manifest.h"
#include "output.h"
#include "ui/progress.h"
#include "platform/files.h"
#include "session/events.h"
#include "term/term.h"

namespace vessora {

using Clock = std::chrono::system_clock;


class Job {
 public:
  struct Plan {
    std::string root, game, repoDir, commit;
    // The log goes into logs as <logName>.log (-2, -3… when that name is taken), made
    // by the job's thread: a slow drive never holds the window.
    std::string logs, logName;
    std::vector<std::string> picked;
    // Where the player's kept files are backed up before the build (empty: not at all).
    std::string backups;
    Clock::time_point start;
    // Gets what the log gets, as it gets it, from the job's thread (the terminal mode).
    std::function<void(std::string_view)> echo;
    // Gets the build's progress as events, from threads of the job's: BuildProgress at
    // most about 30 a second, the last change never held back; BuildEnded once, before
    // ended() is ready.
    std::function<void(Event)> post;
    uint64_t serial = 0;  // which build of the session this is, carried by its events
  };

  // Starts the job with its own reference to the manifest. It touches nothing on disk until
  // `after` (the previous job's end) is ready.
  Job(std::shared_ptr<const Manifest> m, Plan plan, std::shared_future<void> after = {});
  // Stops the job, kills the setup's tree and waits for both.
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Copies the progress into p when it changed since p was copied; true when it did.
  bool snapshot(Progress& p) const;
  // Stops before the next step and kills the setup's tree, without waiting for either.
  void cancel();
  bool cancelled() const { return stop_.load(); }
  // Ready once the job has written its log's trailer and ended.
  std::shared_future<void> ended() const { return ended_; }
  const Plan& plan() const { return plan_; }
  // What the user types, for the setup's terminal; kept until the setup starts.
  void type(std::string_view s);
  // The user's input has ended: the setup reads the end of its input.
  void endInput();
  // Every line the model holds (tests and the report read them).
  std::vector<std::string> allLines() const;

 private:
  void run();
  void openLog();
  int64_t runBuild();
  bool backUpKept();
  void finish(int64_t code);
  void out(std::string_view s);
  void flushLog();
  void setReason(const std::string& s);
  void setTransfer(std::string line, double frac);
  void sendEnd();
  void changed(bool always = false);
  void postLoop(std::stop_token stop);

  const std::shared_ptr<const Manifest> m_;  // its own reference: never a borrowed one
  FileLock lock_;     // the build root's, for the whole build
  const Plan plan_;
  File log_;
  std::string logPath_;  // once openLog made it
  std::string logBuf_;  // output not yet written to the log
  LogText logText_;     // what the log and the terminal build get of the output
  std::chrono::steady_clock::time_point logFlushed_;
  std::shared_future<void> after_;
  std::promise<void> endPromise_;
  std::shared_future<void> ended_;
  std::atomic<bool> stop_{false};

  std::mutex reapMu_;  // held by a kill by the setup's number, and while it is reaped
  std::mutex inMu_;    // over proc_, apart from mu_: a write may wait for the setup to read
  term::Proc* proc_ = nullptr;  // the running setup, while the job's thread holds it
  std::string typedAhead_;      // typed before the setup started
  bool inputEnded_ = false;
  bool lineOpen_ = false;       // typed text waits for its line feed
  mutable std::mutex mu_;
  Output model_;
  std::string reason_;
  std::string hint_;
  int64_t pid_ = 0;
  bool finished_ = false;
  int64_t code_ = 0;
  uint64_t version_ = 1;
  std::string transfer_;
  double transferFrac_ = -1;
  bool killing_ = false;
  std::mutex postMu_;  // over the three below: a change waiting to be posted
  std::condition_variable_any postCv_;
  bool dirty_ = false, urgent_ = false;
  bool idle_ = false;  // the poster waits for a change (not for the end of a pause)

  std::jthread killer_;
  std::jthread poster_;
  std::jthread thread_;  // last: it is joined before the rest goes
};

// The file whose lock marks a build under way in a build root.
std::string buildLockPath(const std::string& root);
inline std::string otherInstaller() { return tr("Another installer is building in this folder."); }

// Upper case of the first character, for the scripts a reason is likely written in.
std::string upperFirst(const std::string& s);

}  // namespace vessora
