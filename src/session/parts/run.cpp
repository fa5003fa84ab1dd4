// The build run: starting a job, its events taken in, the jobs before it let go.
#include "session/parts/run.h"

#include <future>

namespace vessora {

BuildRun::~BuildRun() { stopAll(); }

void BuildRun::stopAll() {
  job_.reset();
  retired_.clear();
}

void BuildRun::start(std::shared_ptr<const Manifest> m, Job::Plan p, Steady::time_point now,
                     std::function<void(Event)> post) {
  p.serial = ++serial_;
  p.post = std::move(post);
  std::shared_future<void> after;
  if (job_) {
    after = job_->ended();
    retired_.push_back(std::move(job_));
  }
  start_ = p.start;
  startSteady_ = now;
  job_ = std::make_unique<Job>(std::move(m), std::move(p), after);
  view_ = Progress{};
  job_->snapshot(view_);
  endSeen_ = false;
}

void BuildRun::cancel() {
  if (job_) job_->cancel();
}

bool BuildRun::take(uint64_t serial, Progress p, bool end) {
  // A progress the poster sent before the end, arriving after it, is older than the end.
  if (!job_ || serial != serial_ || endSeen_) return false;
  view_ = std::move(p);
  if (!end || endSeen_) return false;
  endSeen_ = true;
  return true;
}

void BuildRun::reap() {
  std::erase_if(retired_, [](const std::unique_ptr<Job>& j) {
    return j->ended().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
}

}  // namespace vessora
