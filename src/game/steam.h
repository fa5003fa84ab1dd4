// Steam on this computer: its accounts, the non-Steam shortcuts they list (with their
// artwork), whether Steam runs, and the Deck's Game Mode.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "data/manifest.h"

namespace vessora {

struct SteamShortcut {
  std::string name;      // AppName
  std::string exe;       // the launcher's full path, unquoted
  std::string startDir;  // its working folder, unquoted
  std::string icon;      // full path of an image, or empty
};

// What a launcher is called on its Play button and in Steam: its file's name without the
// extension and the "(vessora)" that tells the file apart from the game's own.
std::string launcherName(const std::string& launcher);

// One shortcut a launcher: named as its Play button, started in its folder as Play does,
// with the art's icon when the build made it.
std::vector<SteamShortcut> steamShortcuts(const std::vector<std::string>& launchers, const SteamArt& art,
                                          const std::string& buildDir);

// The id Steam gives a shortcut: CRC-32 of the quoted exe followed by the name, high bit
// set. Its artwork is named by it.
uint32_t shortcutAppId(std::string_view exe, std::string_view name);

// shortcuts.vdf with ours added or, where an entry already starts the same exe, updated in
// place; every other entry and field as it was. Empty old: a new list. Fails when old is
// not a shortcut list it can read.
Result<std::string> withShortcuts(std::string_view old, const std::vector<SteamShortcut>& ours);

// The account folders (userdata/<id>) of these Steam roots, each once even when two roots
// are one folder.
std::vector<std::string> steamAccounts(const std::vector<std::string>& roots);
std::vector<std::string> steamAccounts();

// What pressing "Add to Steam" did.
struct SteamAdded {
  enum Outcome { added, running, unreadable, readOnly, failed } outcome = added;
  int accounts = 0;
  std::string detail;  // why it failed
};
// Writes the shortcuts into every account (the art copied into its grid folder), each
// file through a temporary one and a rename (a list that is a link: beside its target).
// Writes nothing while Steam runs, nor when any account's list cannot be read or is
// read-only; only PNG and JPEG pictures are copied.
SteamAdded addToSteam(const std::vector<std::string>& accounts, const std::vector<SteamShortcut>& ours,
                      const SteamArt& art, const std::string& buildDir, bool steamRunning);
// The sentence the done screen shows for it.
std::string steamMessage(const SteamAdded& r);

// Running under gamescope, the Steam Deck's Game Mode: full screen, the controller, no
// system dialogs.
bool gameMode();

}  // namespace vessora
