// The installer's own releases, a part of the session: the check for a newer one, the
// installer an update replaced (kept beside this one), and an update or a going back, each
// on a task of its own. Only the UI thread touches it; the tasks answer with events.
#pragma once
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
  void stop() {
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

  // The installer's own executable, asked of the system once.
  const std::string& exe();
  // Asks exe's .previous for its version, unless it is version itself.
  void findPrevious(const std::string& version);
  void previousFound(std::string tag) { previousTag_ = std::move(tag); }
  const std::string& previousTag() const { return previousTag_; }

  // An update to r.tag, with its progress posted at most four times a second.
  void update(UpdateRequest r);
  // Puts .previous back in the executable's place; running is this installer's version.
  void goBack(const std::string& running);
  void ended() { running_ = false; }
  bool running() const { return running_; }

 private:
  Post post_;
  std::string newTag_, newURL_;
  std::string previousTag_;
  std::string exe_;
  bool running_ = false;
  std::jthread check_;  // the release check
  std::jthread task_;   // the update, the going back, or the look at .previous
};

}  // namespace vessora
