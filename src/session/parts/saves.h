// The player's backups, a part of the session: the list the saves screen shows, read on a
// task of its own, and a restore, which backs up what is there first. Only the UI thread
// touches it; the task's results come back as events.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "data/manifest.h"
#include "saves/backup.h"
#include "session/events.h"

namespace vessora {

class Saves {
 public:
  using Post = std::function<void(Event)>;
  ~Saves() { stop(); }
  void stop() { task_ = {}; }
  void setPost(Post post) { post_ = std::move(post); }

  // Reads the backups in dir in the background (each zip's directory is a disk's work).
  void list(const std::string& dir, const std::string& name);
  // Restores backup i of the last list into repo after backing up what is there; false
  // when one runs already or there is no such backup. root is the build root, whose lock
  // keeps a build from unpacking under the restore.
  bool restore(size_t i, std::shared_ptr<const Manifest> m, const std::string& dir, const std::string& repo,
               const std::string& root);

  // The events of the task.
  void listed(std::vector<Backup> list) {
    backups_ = std::move(list);
    listed_ = true;
  }
  void restored() { restoring_ = false; }

  const std::vector<Backup>& backups() const { return backups_; }  // newest first
  bool isListed() const { return listed_; }
  bool restoring() const { return restoring_; }

 private:
  Post post_;
  std::vector<Backup> backups_;
  bool listed_ = false;
  bool restoring_ = false;
  std::jthread task_;  // the listing or a restore
};

}  // namespace vessora
