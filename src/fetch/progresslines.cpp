// Progress lines for a pipe: one at each tenth of a transfer.
#include "fetch/progresslines.h"

#include <algorithm>
#include <cmath>

namespace vessora {

std::optional<std::string> ProgressLines::next(const std::string& line, double frac) {
  if (line.empty() || frac < 0) return std::nullopt;
  if (frac < last_) tenth_ = -1;
  last_ = frac;
  int t = std::clamp(static_cast<int>(std::floor(frac * 10 + 1e-9)), 0, 10);
  if (t <= tenth_) return std::nullopt;
  tenth_ = t;
  return line;
}

}  // namespace vessora
