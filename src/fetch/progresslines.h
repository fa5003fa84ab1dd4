// A transfer's progress as lines for a reader that is no terminal (a pipe, a CI log): one
// line at each tenth reached, never one for every state.
#pragma once
#include <optional>
#include <string>

namespace vessora {

class ProgressLines {
 public:
  // The line to print for this state, if it reaches a tenth not printed yet. A share that
  // falls (the next download, the unpacking after it) starts counting again; an empty line
  // or an unknown share (below 0) prints nothing.
  std::optional<std::string> next(const std::string& line, double frac);

 private:
  int tenth_ = -1;
  double last_ = -1;
};

}  // namespace vessora
