// Folder picking through the system's folder dialog, on a task of its own.
#include "session.h"
#include "paths.h"
#include "platform/platform.h"

namespace vessora {

std::string trimPicked(std::string s) {
  s = trimSpace(s);
  if (s.size() >= 2)
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

void Session::pickFolder(const std::string& title, std::function<void(std::string)> then) {
  // One dialog at a time: a second click while one is open brings no second one.
  if (picking_ && !picking_->load()) return;
  auto c = plat::folderDialog(title);
  if (!c) {
    msg = c.error().message();
    return;
  }
  if (picker_.joinable()) picker_.join();  // its dialog has closed
  auto done = std::make_shared<std::atomic<bool>>(false);
  picking_ = done;
  picker_ = std::jthread([this, c = std::move(*c), then = std::move(then), done](std::stop_token stop) {
    std::string out;
    auto rc = c.Run(&out, stop);
    std::string p = trimPicked(out);
    if (rc && *rc == 0 && !p.empty() && !stop.stop_requested()) {
      if (validUTF8(p) != p) {
        // Kept as it is, the state file could not hold it; changed, it would name another folder.
        inbox.post([this] {
          msg = "That folder's name holds characters the installer cannot keep. Rename it or pick another one.";
        });
        done->store(true);
        return;
      }
      inbox.post([then, p] { then(p); });
    }
    done->store(true);
  });
}

void Session::chooseGame() {
  pickFolder("The folder " + m->game.name + " is installed in", [this](std::string p) {
    if (m->isGame(p)) {
      st.game = p;
      found = "Chosen by you";
      msg.clear();
      if (scr == placesScreen) scr = startScreen;
    } else {
      msg = "That folder has no " + m->filesText() + ". Pick the one the game is installed in.";
    }
  });
}

void Session::chooseRoot() {
  pickFolder("Where to build it", [this](std::string p) {
    st.root = p;
    findLaunchers();
  });
}

}  // namespace vessora
