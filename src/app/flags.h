// The installer's command line: its flags, their checks and the usage text.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace vessora {

struct Flags {
  std::string shots;   // render each screen into this folder as a PNG, then quit
  bool build = false;  // start building at once
};

struct FlagResult {
  Flags flags;
  int exit = -1;  // -1: go on; 0: help was shown; 2: bad usage
};

// Parses the arguments after the program path. Problems and usage go to err; -h/-help to out.
FlagResult parseFlags(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string usageText();

}  // namespace vessora
