// Folder picking, a part of the session: the system's folder dialog on a task of its own
// (one at a time), and the installer's own folder screen where no dialog can be shown,
// its folders listed in the background. Only the UI thread touches it; the dialog and the
// listings reach it through events.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "game/folders.h"
#include "session/events.h"
#include "term/term.h"
#include "ui/screens/folder.h"

namespace vessora {

class Picking {
 public:
  using Post = std::function<void(Event)>;
  ~Picking() { stop(); }
  void setPost(Post post) { post_ = std::move(post); }
  void stop();

  // A folder dialog is open (a click on "Choose folder…" now brings none).
  bool dialogOpen() const { return open_ && !open_->load(); }
  // Runs the dialog c for pick; its answer (or that it could not be shown) comes as an event.
  void runDialog(term::Command c, Pick pick, const std::string& start);

  // The installer's own folder screen for pick, under title, opened at start (the
  // starting places when that is not a folder); isGame and places feed its listings.
  void openScreen(Pick pick, const std::string& title, const std::string& start,
                  std::function<bool(const std::string&)> isGame, std::function<std::vector<StartPlace>()> places);
  // Shows place ("" the starting places); its folders are listed in the background.
  void show(const std::string& place);
  void page(int by) { pageFolder(folders_, by); }
  // A listing arrived: taken when it is of the folder shown.
  void listed(const Listing& l);
  // Typed text jumps to a folder; its row's region number, or -1.
  int typeAhead(std::string_view text, std::chrono::steady_clock::time_point now) {
    return vessora::typeAhead(folders_, text, now);
  }
  const FolderModel& folders() const { return folders_; }
  Pick pickFor() const { return for_; }
  // The tour and tests of drawing: a folder screen as given.
  FolderModel& sample() { return folders_; }

 private:
  Post post_;
  std::shared_ptr<std::atomic<bool>> open_;  // the open dialog has closed
  std::jthread dialog_;                      // the folder dialog, while one is open
  std::unique_ptr<Lister> lister_;           // the folder screen's listings
  FolderModel folders_;
  Pick for_ = Pick::game;                    // what the folder screen's answer is for
};

}  // namespace vessora
