// The installer's own releases, a part of the session: the check for a newer one, the
// installer an update replaced (kept beside this one), and an update or a going back, each
// on a task of its own. Only the UI thread touches it; the tasks answer with events.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "session/events.h"
#include "update/selfupdate.h"

namespace vessora {

class Updates {
 public:
  using Post = std::function<void(Event)>;
  ~Updates() { stop(); }
  // Ends the tasks; an update is cancelled (within a second) rather than waited for.
  void stop() {
    cancel_ = true;
    check_ = {};
    task_ = {};
  }
  void setPost(Post post) { post_ = std::move(post); }

  // Asks repo's release list for a release newer than version.
  void check(const std::string& repo, const std::string& version);
  // A newer release: the check's answer, or a sample of the tour's or a test's.
  void found(std::string tag, std::string url) {
    newTag_ = std::move(tag);
    newURL_ = std::move(url);
  }
  const std::string& newTag() const { return newTag_; }
  const std::string& newURL() const { return newURL_; }

  // The installer's own executable and the file it started from, asked of the system once
  // (at the window's start): an update replaces only that file.
  const std::string& exe();
  FileId exeId() {
    exe();
    return exeId_;
  }
  // Another executable in this one's place (a test's).
  void use(std::string exe, FileId id) {
    exe_ = std::move(exe);
    exeId_ = id;
  }
  // Asks exe's .previous for its version, unless it is version itself.
  void findPrevious(const std::string& version);
  void previousFound(std::string tag) { previousTag_ = std::move(tag); }
  const std::string& previousTag() const { return previousTag_; }

  // An update to r.tag, with its progress posted at most four times a second.
  void update(UpdateRequest r);
  // Puts .previous back in the executable's place; running is this installer's version.
  void goBack(const std::string& running);
  // Cancels the update under way: it stops, removing its download, and ends as failed.
  void cancel() { cancel_ = true; }
  void ended() { running_ = updating_ = false; }
  bool running() const { return running_; }
  // An update runs that may still be cancelled.
  bool cancellable() const { return updating_ && !cancel_; }

 private:
  Post post_;
  std::string newTag_, newURL_;
  std::string previousTag_;
  std::string exe_;
  FileId exeId_;
  bool running_ = false, updating_ = false;
  std::atomic<bool> cancel_{false};  // read by the update's task
  std::jthread check_;  // the release check
  std::jthread task_;   // the update, the going back, or the look at .previous
};

}  // namespace vessora
