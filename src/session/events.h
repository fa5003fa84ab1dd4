// What background work tells the UI thread, as values: each is posted to the session's
// inbox and taken in by Session::on in the next tick, so no other thread changes the session.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "data/manifest.h"
#include "game/folders.h"
#include "game/gamecopy.h"
#include "ui/progress.h"
#include "platform/files.h"
#include "saves/backup.h"

namespace vessora {

// The session's clock: every part's times are read from it.
using Steady = std::chrono::steady_clock;

// What the start screen knows about the build folder before a build.
struct Preflight {
  std::string problem;  // the build cannot start there: why
  std::string warning;  // it may fail there: why (every warning, in one text)
  std::vector<std::string> warnings;  // the same, one sentence each
};

// The build folder's test: can it be made and written, is there room, would the setup
// take its path.
Preflight checkRoot(const Manifest& m, const std::string& repoDir);
// "Only 2 GB are free on this drive; a build needs about 10 GB."
std::string spaceWarning(double freeBytes, double needBytes);

// What a folder dialog is asked for.
enum class Pick { game, root };

namespace ev {
struct ReleaseFound {  // the release check found a newer release
  std::string tag, url;
};
struct RootProbed {  // the build folder's probe ended
  std::string dir;
  Preflight result;
  uint64_t probe = 0;  // which probe it was, counted from 1
};
struct FolderPicked {  // the system's dialog gave an answer
  Pick pick;
  std::string path;
};
struct DialogBroken {  // no system dialog could be shown: the installer's own folder screen
  Pick pick;
  std::string start;
};
struct UpdateEnded {  // the installer's update of itself (or its going back) ended
  bool ok = false;
  bool unwritable = false;  // its folder cannot be written: the release page instead
  std::string text;         // what happened, for the message line
  FileId placed;            // ok: the file the update put in place, the one to start
};
struct UpdateProgress {  // how far the update has come, for the message line
  std::string text;
};
struct PreviousFound {  // <exe>.previous answered its self-test with this version
  std::string version;
};
struct BackupsListed {  // the backups of the player's kept files were read
  std::vector<Backup> list;
};
struct Restored {  // a restore ended
  bool ok = false;
  std::string text;  // what happened, for the message line
};
struct FolderListed {  // a folder of the installer's own folder screen was listed
  Listing listing;
};
struct CopyProgress {  // the copy's version check went on (serial: which check)
  uint64_t serial = 0;
  CopyCheck::Seen seen;
};
struct SupportSaved {  // the support file was written (error empty) or could not be
  std::string path, error;
};
struct BuildProgress {  // a build's progress changed
  uint64_t serial = 0;  // which build
  Progress progress;
};
struct BuildEnded {  // a build ended: its last progress
  uint64_t serial = 0;
  Progress progress;
};
}  // namespace ev

using Event = std::variant<ev::ReleaseFound, ev::RootProbed, ev::FolderPicked, ev::DialogBroken, ev::FolderListed,
                           ev::UpdateEnded, ev::UpdateProgress, ev::PreviousFound, ev::BuildProgress, ev::BuildEnded,
                           ev::SupportSaved, ev::CopyProgress, ev::BackupsListed, ev::Restored>;

// Events for the UI thread, from any thread; each post wakes the window's loop.
class Inbox {
 public:
  void post(Event e);
  std::vector<Event> take();
  // Wakes the window's loop (the engine sets it; empty: nothing sleeps). It is called
  // under the inbox's lock: it must not post.
  void setWake(std::function<void()> w);
  void wake();

 private:
  std::mutex mu_;
  std::vector<Event> todo_;
  std::function<void()> wake_;
};

}  // namespace vessora
