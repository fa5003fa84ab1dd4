// Folder picking through the system's folder dialog, on a task of its own.
#include "session.h"

#include <filesystem>

#include "data/diagnostics.h"
#include "text/i18n.h"
#include "game/steam.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace vessora {

// Kept as it is, the state file could not hold such a name; changed, it would name
// another folder.
static std::string unkeepableName() {
  return tr("That folder's name holds characters the installer cannot keep. Rename it or pick another one.");
}

namespace {

std::string titleOf(const Manifest& m, Pick pick) {
  return pick == Pick::game ? trf("The folder {} is installed in", m.game.name) : tr("Where to build it");
}

}  // namespace

void Session::pickFolder(Pick pick, const std::string& start) {
  // One dialog at a time: a second click while one is open brings no second one.
  if (picking.dialogOpen()) return;
  // Game Mode shows no other program's window over the installer's.
  auto c = gameMode() ? Result<term::Command>(fail("Game Mode")) : plat::folderDialog(titleOf(*m, pick));
  if (!c) {
    note("folder dialog: {}; the installer's own folder screen instead", c.error().message());
    openFolders(pick, start);
    return;
  }
  picking.runDialog(std::move(*c), pick, start);
}

void Session::picked(Pick pick, const std::string& p) {
  if (validUTF8(p) != p) {
    msg = unkeepableName();
    return;
  }
  if (pick == Pick::root) {
    st.root = p;
    findLaunchers();
  } else if (m->isGame(p)) {
    st.game = p;
    found = trNoop("Chosen by you");
    msg.clear();
    save();  // a choice made by hand is kept even when no build follows
    if (scr == placesScreen) scr = startScreen;
  } else {
    msg = trf("That folder has no {}. Pick the one the game is installed in.", m->filesText());
  }
}

void Session::chooseGame() { pickFolder(Pick::game, st.game.empty() ? "" : dirName(st.game)); }

void Session::chooseRoot() { pickFolder(Pick::root, st.root); }

void Session::openFolders(Pick pick, const std::string& start) {
  if (scr != folderScreen) folderFrom = scr;
  scr = folderScreen;
  picking.openScreen(pick, titleOf(*m, pick), start, [m = m](const std::string& d) { return m->isGame(d); },
                     [] { return startPlaces(plat::homeDir(), plat::drives(), steamLibraries()); });
}

}  // namespace vessora
