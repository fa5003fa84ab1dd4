/*
 * Builds the platform's commands for starting a launcher and opening a path; running them is the
 * caller's part.
 */
#include "launchcmd.h"

#include "paths.h"

namespace vessora {

term::Command launcherCommand(const std::string& p) {
  term::Command c = windows ? term::MakeCommand("cmd", {"/c", "start", "", baseName(p)})
                            : term::MakeCommand("/bin/sh", {p});
  // On Windows the command holds only the file name, which resolves from this folder.
  c.dir = dirName(p);
  return c;
}

term::Command openCommand(const std::string& path) {
  return windows ? term::MakeCommand("rundll32", {"url.dll,FileProtocolHandler", path})
                 : term::MakeCommand("xdg-open", {path});
}

}  // namespace vessora
