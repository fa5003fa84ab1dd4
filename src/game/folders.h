// What the installer's own folder screen shows: where one may start, and the folders of
// a place, listed on a thread of their own so that a slow drive never holds the window.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vessora {

struct StartPlace {
  std::string label, path;
  bool operator==(const StartPlace&) const = default;
};
// Home, the drives (mount points elsewhere) and each Steam library's game folder, in that
// order, each folder once and only those that exist.
std::vector<StartPlace> startPlaces(const std::string& home, const std::vector<std::string>& drives,
                               const std::vector<std::string>& steamLibraries);

struct FolderItem {
  std::string name, path;
  bool game = false;  // it passes the manifest's game-folder test
  bool operator==(const FolderItem&) const = default;
};

struct Listing {
  std::string path;
  std::vector<FolderItem> items;  // every folder, hidden ones aside, by name ignoring case
  std::string error;              // the folder could not be read: why
  bool game = false;              // the folder itself passes the game-folder test
};

// The folders in dir, each tested with isGame; gives up early when stop is requested.
Listing listFolder(const std::string& dir, const std::function<bool(const std::string&)>& isGame,
                   std::stop_token stop = {});
// The folder above dir; empty at the top of a drive (the starting points are above it).
std::string parentFolder(const std::string& dir);

// One listing at a time in the background: a new request stops the one before, whose
// result is never handed on. Finished threads are joined later, never while one may still
// be reading, so asking never waits.
class Lister {
 public:
  using Done = std::function<void(Listing)>;  // called on the lister's thread
  // places: the starting points, listed as the folders of "" (the empty path).
  Lister(std::function<bool(const std::string&)> isGame, std::function<std::vector<StartPlace>()> places, Done done);
  ~Lister();
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;
  void list(const std::string& dir);

 private:
  struct Task {
    std::jthread t;
    std::shared_ptr<std::atomic<bool>> over = std::make_shared<std::atomic<bool>>(false);
  };
  std::function<bool(const std::string&)> isGame_;
  std::function<std::vector<StartPlace>()> places_;
  Done done_;
  std::mutex mu_;
  uint64_t gen_ = 0;  // under mu_: the request whose result counts
  std::vector<Task> tasks_;
};

}  // namespace vessora
