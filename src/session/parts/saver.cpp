// The state file's writer thread.
#include "session/parts/saver.h"

#include "data/diagnostics.h"

namespace vessora {

StateSaver::~StateSaver() {
  flush();
  thread_ = {};
}

void StateSaver::save(std::string path, State s) {
  {
    std::lock_guard l(mu_);
    todo_.emplace(std::move(path), std::move(s));
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { loop(st); });
  }
  cv_.notify_all();
}

void StateSaver::flush() {
  std::unique_lock l(mu_);
  cv_.wait(l, [this] { return !todo_ && !writing_; });
}

void StateSaver::loop(std::stop_token stop) {
  std::unique_lock l(mu_);
  for (;;) {
    if (!cv_.wait(l, stop, [this] { return todo_.has_value(); })) return;
    auto [path, s] = std::move(*todo_);
    todo_.reset();
    writing_ = true;
    l.unlock();
    if (Error e = saveState(path, s)) note("saving the state: {}", e.message());
    l.lock();
    writing_ = false;
    cv_.notify_all();
  }
}

}  // namespace vessora
