// The installer's command line: its flags, their checks and the usage text.
#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "data/manifest.h"

namespace vessora {

struct Flags {
  std::string shots;   // render each screen into this folder as a PNG, then quit
  bool own = false;    // the tour from the embedded manifest instead of the samples
  std::string ownLog;  // with own: a build log of the port for the work screen
  bool build = false;  // start building at once
  std::string game;    // the game's folder, instead of the one found or chosen before
  std::optional<std::vector<std::string>> choices;  // the ids to build, instead of the ones ticked before
  bool update = false;    // update the installer to the newest release, then quit
  bool selfTest = false;  // check the embedded files, print the version, quit
};

struct FlagResult {
  Flags flags;
  int exit = -1;  // -1: go on; 0: help was shown; 2: bad usage
};

// Parses the arguments after the program path. Problems and usage go to err; -h/-help to out.
FlagResult parseFlags(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
std::string usageText();
// The values that only the port's manifest can judge: -game must hold the game, -choices
// name its choices. Problems and usage go to err: 2, else -1.
int checkFlags(const Flags& f, const Manifest& m, std::ostream& err);

}  // namespace vessora
