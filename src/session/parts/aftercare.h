// The help after a failed build, a part of the session: the report copied to the
// clipboard (and how that went, said for two seconds) and the support file, written on a
// thread of its own. Only the UI thread touches it; the writer reaches it through an event.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "aftercare/support.h"
#include "session/events.h"

namespace vessora {

class Aftercare {
 public:
  using Post = std::function<void(Event)>;
  ~Aftercare() { stop(); }
  // Waits for the support file's writer.
  void stop() { writer_ = {}; }
  void setPost(Post post) { post_ = std::move(post); }
  // The window's clipboard; none: nothing is copied.
  void setClipboard(std::function<bool(const std::string&)> c) { clipboard_ = std::move(c); }

  // Puts report on the clipboard; how it went is shown for two seconds from now.
  void copy(const std::string& report, Steady::time_point now);
  bool copiedShown(Steady::time_point now) const { return now - copiedAt_ < std::chrono::seconds(2); }
  bool copyOk() const { return copyOk_; }
  Steady::time_point copiedAt() const { return copiedAt_; }
  // The tour and tests of drawing: a copy that went (or did not) at t.
  void sampleCopied(bool ok, Steady::time_point t) {
    copyOk_ = ok;
    copiedAt_ = t;
  }

  // Where the support file of this failure goes once asked for; empty before.
  const std::string& supportFile() const { return supportFile_; }
  // Names path as the support file of the failure shown (the report names it too); false
  // while an earlier one is being written.
  bool nameSupport(const std::string& path);
  // Writes info to the file just named, on a thread of its own, after first (the state
  // file brought up to date).
  void writeSupport(SupportInfo info, std::function<void()> first);
  // The writer's answer: the error to say, empty when it was written.
  std::string supportSaved(const ev::SupportSaved& x);
  // A new build: the last support file no longer belongs to the failure shown.
  void forgetSupport() { supportFile_.clear(); }

 private:
  Post post_;
  std::function<bool(const std::string&)> clipboard_;
  Steady::time_point copiedAt_{};  // when the report was copied (or failed to be)
  bool copyOk_ = false;
  std::string supportFile_;  // the last one asked for, for the report
  bool writing_ = false;
  std::jthread writer_;  // the support file being written
};

}  // namespace vessora
