#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vessora::port {

struct Problem {
  bool error = true;  // else a warning
  size_t line = 1, column = 1;
  std::string text;
};

// Every problem of a launcher.json at once, ordered by position: what the installer's own
// parser refuses, values that would break a build, and keys it would silently ignore.
// Columns count characters, not bytes.
std::vector<Problem> checkManifest(std::string_view text);

// "file:line:column: error: text"
std::string formatProblem(const std::string& file, const Problem& p);

// The edit distance with adjacent swaps counting once, for "did you mean".
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace vessora::port
