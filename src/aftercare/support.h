// The support file a player attaches when asking for help with a failed build: one zip
// in the build root's logs folder with the build's log, the end of the diagnostics log,
// the report, the state file and which port and revision it was, with the home folder
// and login name taken out as in the report.
#pragma once
#include <string>
#include <vector>

#include "core/error.h"

namespace vessora {

struct SupportInfo {
  std::string root;       // the build root: the file goes into its logs folder
  std::string name;       // the port's short name, for the file's name
  std::string port;       // "Demo Quest (vessora-demo/demo-quest)"
  std::string revision;   // the port's revision this installer builds
  std::string logPath;    // the build's log; may be empty
  std::string diagPath;   // the diagnostics log
  std::string statePath;  // the state file
  std::string report;     // as "Copy a report" makes it
  std::string home;       // taken out of everything
  std::vector<std::string> names;
};

// Where saveSupport will write now: <root>/logs/<name>-support-<time>.zip.
std::string supportPath(const SupportInfo& s);
// Writes the zip at path (from supportPath).
Error saveSupport(const SupportInfo& s, const std::string& path);
// The last n lines of a text file's last max bytes; empty when it cannot be read.
std::string tailLines(const std::string& path, size_t n, size_t max);

}  // namespace vessora
