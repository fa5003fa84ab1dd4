// A sentence that says what to do about a failed build, found in its output: the port's
// own hints (the manifest's `hints`) first, then causes every port shares.
#pragma once
#include <chrono>
#include <deque>
#include <string>

#include "data/manifest.h"

namespace vessora {

// The hint for a failed build's output lines, or empty. repoDir: the build folder; start:
// when the build began (a file written since then and refused is a fresh one).
std::string hintFor(const Manifest& m, const std::deque<std::string>& lines, const std::string& repoDir,
                    std::chrono::system_clock::time_point start);

}  // namespace vessora
