// Folder picking through the system's folder dialog, on a task of its own.
#include "session.h"

#include <filesystem>

#include "core/diagnostics.h"
#include "text/i18n.h"
#include "game/steam.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace vessora {

std::string trimPicked(std::string s) {
  s = trimSpace(s);
  if (s.size() >= 2)
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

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
  if (picking_ && !picking_->load()) return;
  // Game Mode shows no other program's window over the installer's.
  auto c = gameMode() ? Result<term::Command>(fail("Game Mode")) : plat::folderDialog(titleOf(*m, pick));
  if (!c) {
    note("folder dialog: {}; the installer's own folder screen instead", c.error().message());
    openFolders(pick, start);
    return;
  }
  if (picker_.joinable()) picker_.join();  // its dialog has closed
  auto done = std::make_shared<std::atomic<bool>>(false);
  picking_ = done;
  picker_ = std::jthread([this, c = std::move(*c), done, pick, start](std::stop_token stop) {
    std::string out;
    auto began = Steady::now();
    auto rc = c.Run(&out, stop);
    std::string p = trimPicked(out);
    // A dialog that could not start, or that ended with an error before anyone could
    // have answered it, showed nothing: the installer's own screen serves instead.
    bool broken = !rc || (*rc != 0 && p.empty() && Steady::now() - began < std::chrono::seconds(1));
    if (broken && !stop.stop_requested()) {
      note("folder dialog {}: the installer's own folder screen instead", rc ? "ended at once" : rc.error().message());
      inbox.post(ev::DialogBroken{pick, start});
    } else if (rc && *rc == 0 && !p.empty() && !stop.stop_requested()) {
      inbox.post(ev::FolderPicked{pick, p});
    }
    done->store(true);
  });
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
  if (!lister_)
    lister_ = std::make_unique<Lister>(
        [m = m](const std::string& d) { return m->isGame(d); },
        [] { return startPlaces(plat::homeDir(), plat::drives(), steamLibraries()); },
        [this](Listing l) { inbox.post(ev::FolderListed{std::move(l)}); });
  if (scr != folderScreen) folderFrom = scr;
  folders = {};
  folders.title = titleOf(*m, pick);
  folderFor = pick;
  scr = folderScreen;
  // A remembered folder that is gone starts at the places instead.
  std::error_code ec;
  showFolder(!start.empty() && std::filesystem::is_directory(pathOf(start), ec) ? start : "");
}

void Session::showFolder(const std::string& place) {
  folders.place = place;
  folders.listed = false;
  folders.first = 0;
  folders.listing = {};
  lister_->list(place);
}

}  // namespace vessora
