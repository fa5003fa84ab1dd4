/*
 * Lists the launchers in the repository folder, labels them for display, and starts them or opens
 * a path through detached commands.
 */
#include <algorithm>

#include "app.h"
#include "glob.h"
#include "launchcmd.h"
#include "paths.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {

void App::findLaunchers() {
  // Cleared first, so a repeated call starts afresh and an empty pattern leaves no launchers.
  launchers.clear();
  if (m.play.empty()) return;
  static const std::vector<std::string> exts =
      windows ? std::vector<std::string>{".cmd", ".lnk", ".bat"} : std::vector<std::string>{".sh", ".command"};
  for (auto& p : globFiles(repoDir(), m.play)) {
    std::string e = lower(extOf(p));
    if (std::find(exts.begin(), exts.end(), e) != exts.end()) launchers.push_back(p);
  }
  std::sort(launchers.begin(), launchers.end());
}

// The extension goes first, so the mark is then at the end: "Foo (vessora).sh" gives "Foo
// (vessora)", loses 9 characters and the blank, and reads "Play Foo".
std::string playLabel(const std::string& p) {
  std::string n = baseName(p);
  n.resize(n.size() - extOf(p).size());
  if (endsWith(n, "(vessora)")) n.resize(n.size() - 9);
  return "Play " + trimSpace(n);
}

void App::play(const std::string& p) {
  if (Error e = launcherCommand(p).StartDetached()) msg = "Could not start it: " + e.message();
}

void open(const std::string& path) {
  openCommand(path).StartDetached();  // nothing to tell the user when there is no handler
}

}  // namespace vessora
