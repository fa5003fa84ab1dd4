// Launchers in the build folder, Play, opening with the default program, shortcuts.
#include <algorithm>

#include "session.h"
#include "core/glob.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/shortcuts.h"
#include "game/steam.h"

namespace vessora {

void Session::findLaunchers() {
  launchers.clear();
  if (m->play.empty()) return;
  const auto& exts = plat::launcherExts();
  for (auto& p : globFiles(repoDir(), m->play)) {
    std::string e = lower(extOf(p));
    if (std::find(exts.begin(), exts.end(), e) != exts.end()) launchers.push_back(p);
  }
  std::sort(launchers.begin(), launchers.end());
}

void Session::play(size_t i) {
  if (i >= launchers.size()) return;
  if (Error e = plat::launcherCommand(launchers[i]).StartDetached()) msg = trf("Could not start it: {}", e.message());
}

void open(const std::string& path) {
  (void)plat::openCommand(path).StartDetached();  // nothing to tell the user when there is no handler
}

void Session::addSteam() {
  std::string dir = repoDir();
  auto r = addToSteam(steamAccounts(), steamShortcuts(launchers, m->steamArt, dir), m->steamArt, dir, plat::steamRunning());
  // Steam starts the file itself; its Exe stays the launcher, since Steam names a
  // shortcut's id and art by it (see docs/port-authors.md).
  for (size_t i = 0; r.outcome == SteamAdded::added && i < launchers.size(); i++)
    if (Error e = makeRunnable(launchers[i], dir)) r = {SteamAdded::failed, r.accounts, e.message()};
  msg = steamMessage(r);
}

void Session::desktop() {
  std::string icon = m->steamArt.icon.empty() ? "" : joinPath(repoDir(), m->steamArt.icon);
  auto made = plat::makeShortcuts(launchers, m->name(), icon);
  msg = made ? *made : trf("Could not make the shortcuts: {}", made.error().message());
}

}  // namespace vessora
