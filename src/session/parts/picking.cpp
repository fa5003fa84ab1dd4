// Folder picking: the system's dialog on a task of its own, the installer's own folder
// screen and its listings.
#include "session/parts/picking.h"

#include <filesystem>

#include "core/paths.h"
#include "data/diagnostics.h"

namespace vessora {

std::string trimPicked(std::string s) {
  s = trimSpace(s);
  if (s.size() >= 2)
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

void Picking::stop() {
  dialog_ = {};
  lister_.reset();
}

void Picking::runDialog(term::Command c, Pick pick, const std::string& start) {
  if (dialog_.joinable()) dialog_.join();  // its dialog has closed
  auto done = std::make_shared<std::atomic<bool>>(false);
  open_ = done;
  dialog_ = std::jthread([post = post_, c = std::move(c), done, pick, start](std::stop_token stop) {
    std::string out;
    auto began = std::chrono::steady_clock::now();
    auto rc = c.Run(&out, stop);
    std::string p = trimPicked(out);
    // A dialog that could not start, or that ended with an error before anyone could
    // have answered it, showed nothing: the installer's own screen serves instead.
    bool broken = !rc || (*rc != 0 && p.empty() && std::chrono::steady_clock::now() - began < std::chrono::seconds(1));
    if (broken && !stop.stop_requested()) {
      note("folder dialog {}: the installer's own folder screen instead", rc ? "ended at once" : rc.error().message());
      post(ev::DialogBroken{pick, start});
    } else if (rc && *rc == 0 && !p.empty() && !stop.stop_requested()) {
      post(ev::FolderPicked{pick, p});
    }
    done->store(true);
  });
}

void Picking::openScreen(Pick pick, const std::string& title, const std::string& start,
                         std::function<bool(const std::string&)> isGame,
                         std::function<std::vector<StartPlace>()> places) {
  if (!lister_)
    lister_ = std::make_unique<Lister>(std::move(isGame), std::move(places),
                                       [post = post_](Listing l) { post(ev::FolderListed{std::move(l)}); });
  folders_ = {};
  folders_.title = title;
  for_ = pick;
  // A remembered folder that is gone starts at the places instead.
  std::error_code ec;
  show(!start.empty() && std::filesystem::is_directory(pathOf(start), ec) ? start : "");
}

void Picking::show(const std::string& place) {
  folders_.place = place;
  folders_.listed = false;
  folders_.first = 0;
  folders_.listing = {};
  if (lister_) lister_->list(place);
}

void Picking::listed(const Listing& l) {
  if (l.path != folders_.place) return;
  folders_.listing = l;
  if (folders_.place.empty()) {
    folders_.places.clear();
    for (auto& i : folders_.listing.items) folders_.places.push_back({i.name, i.path});
  }
  folders_.listed = true;
}

}  // namespace vessora
