// The state file written on a thread of its own, the newest state winning: a slow or
// network drive never holds the window.
#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "data/state.h"

namespace vessora {

class StateSaver {
 public:
  StateSaver() = default;
  ~StateSaver();  // what waits is written first
  StateSaver(const StateSaver&) = delete;
  StateSaver& operator=(const StateSaver&) = delete;

  // Asks for s to be written to path; a later ask replaces one not yet begun.
  void save(std::string path, State s);
  // Returns once everything asked before is written.
  void flush();

 private:
  void loop(std::stop_token stop);
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<std::pair<std::string, State>> todo_;
  bool writing_ = false;
  std::jthread thread_;  // last: it is joined before the rest goes
};

}  // namespace vessora
