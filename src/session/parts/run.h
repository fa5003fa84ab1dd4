// The build run, a part of the session: the current build's job, the earlier ones still
// winding down, and what the screens show of it (the progress its events brought, when it
// started). Only the UI thread touches it; the job reaches it through events.
#pragma once
#include <chrono>
#include <memory>
#include <vector>

#include "session/events.h"
#include "session/parts/job.h"

namespace vessora {

class BuildRun {
 public:
  BuildRun() = default;
  ~BuildRun();
  BuildRun(const BuildRun&) = delete;
  BuildRun& operator=(const BuildRun&) = delete;

  // Starts a build of plan (its serial and events set here, posted to post); an earlier
  // build goes on winding down and the new one waits for its end before it touches the disk.
  void start(std::shared_ptr<const Manifest> m, Job::Plan plan, Steady::time_point now,
             std::function<void(Event)> post);
  void cancel();
  // A build's progress as posted; true when it is the current build's end, seen the
  // first time. Events of earlier builds change nothing.
  bool take(uint64_t serial, Progress p, bool end);
  // Lets go of earlier builds that have ended.
  void reap();
  // Stops every build and waits for each (the session's end).
  void stopAll();

  const Progress& progress() const { return view_; }
  Job* job() const { return job_.get(); }
  bool endSeen() const { return endSeen_; }
  Clock::time_point started() const { return start_; }
  Steady::time_point startedSteady() const { return startSteady_; }
  // The build's log, once the job made it.
  const std::string& logPath() const { return view_.logPath; }

  // What the screens show, set directly: the tour's samples and tests of drawing.
  Progress& sample() { return view_; }
  void sampleStart(Clock::time_point t, Steady::time_point steady) {
    start_ = t;
    startSteady_ = steady;
  }

 private:
  std::unique_ptr<Job> job_;                   // the current build
  std::vector<std::unique_ptr<Job>> retired_;  // earlier builds still winding down
  uint64_t serial_ = 0;                        // builds started
  bool endSeen_ = false;                       // the current build's end has been acted on
  Progress view_;                              // the current build's last posted progress
  Clock::time_point start_{};
  Steady::time_point startSteady_{};
};

}  // namespace vessora
