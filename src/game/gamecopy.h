// Which version of the game the chosen copy is: the manifest's `versions` name files of
// the game folder by their SHA-256. Hashing a large file takes seconds, so it runs on a
// thread of its own, and what it learnt is kept by size and modification time, so the
// same copy is hashed once.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "data/manifest.h"
#include "data/state.h"

namespace vessora {

// What the start screen and the terminal build say of the copy's version.
struct CopyVerdict {
  std::string version;  // the matching entry's name; empty when unknown
  std::string problem;  // the port does not take this copy: why and what to do
  std::string warning;  // the version is unknown to the port
};

// The files the manifest's versions name, as full paths under game, each once.
std::vector<std::string> versionFiles(const Manifest& m, const std::string& game);
// The file's size and modification time now, without its hash; nullopt when it is not a
// readable regular file.
std::optional<FileStamp> stampOf(const std::string& path);
// The hash of a whole file; done gets the bytes read so far. An error when stop is
// requested before the end.
Result<std::string> hashFile(const std::string& path, const std::function<void(uint64_t)>& done,
                             std::stop_token stop = {});
// The verdict from the hashes of the copy's files (full path -> hash; a missing file has none).
CopyVerdict judgeCopy(const Manifest& m, const std::string& game, const std::map<std::string, std::string>& hashes);
// "Corvane Uprising 1.2, Steam": the version and how the folder was found, briefly.
std::string copyHeadline(const std::string& version, const std::string& found);

// The version check of one game folder, on its own thread from construction.
class CopyCheck {
 public:
  struct Seen {
    bool done = false;
    double frac = 0;    // of the bytes to hash
    CopyVerdict verdict;
    Stamps stamps;      // every file's stamp, with its hash, once done
  };
  // known: stamps remembered earlier; a file whose size and time still match is not read.
  // told: gets what the check has seen, from its thread, at each percent and at the end
  // (may be empty).
  CopyCheck(const Manifest& m, std::string game, const Stamps& known, std::function<void(const Seen&)> told = {});
  ~CopyCheck() = default;  // the thread is asked to stop and joined
  CopyCheck(const CopyCheck&) = delete;
  CopyCheck& operator=(const CopyCheck&) = delete;
  const std::string& game() const { return game_; }
  Seen seen() const;
  // The files' sizes and times, as read when the check started: another check is due
  // when they change.
  const std::string& key() const { return key_; }

 private:
  void run(std::stop_token stop, Manifest m, Stamps known);
  std::string game_, key_;
  std::function<void(const Seen&)> told_;
  void tell();
  mutable std::mutex mu_;
  Seen seen_;
  std::jthread thread_;  // last: joined before the rest goes
};

// The check of whichever folder is chosen now, for the UI thread.
class CopyWatch {
 public:
  // Starts a check when the folder changed, or its files' sizes or times did (read once a
  // second at most); what it sees goes to told with the check's serial. Gives what the
  // caller must take now: done, with nothing to say, without versions or a folder; a
  // fresh start when a check began; nothing when the running check goes on.
  std::optional<CopyCheck::Seen> see(const Manifest& m, const std::string& game, const Stamps& known,
                                     const std::function<void(uint64_t, const CopyCheck::Seen&)>& told);
  // The check now followed: events of earlier ones are stale.
  uint64_t serial() const { return serial_; }

 private:
  std::unique_ptr<CopyCheck> check_;
  uint64_t serial_ = 0;
  bool idle_ = false;  // the last answer was "nothing to check"
  std::chrono::steady_clock::time_point looked_{};
};

// The key CopyCheck::key gives for a folder now: stat only, cheap enough once a second.
std::string copyKey(const Manifest& m, const std::string& game);

}  // namespace vessora
