// The session: everything the UI thread works on. The manifest (shared, never changed),
// the state, the screen, the build controller, what discovery found, and one inbox
// through which every background result (a build's end, the release check, a folder
// dialog's answer, the build folder's probe) reaches the UI thread. No other field is
// written from another thread. Session::apply is the one place where a click's effect
// and a change of screen happen.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/discover.h"
#include "game/folders.h"
#include "ui/screens/folder.h"
#include "game/gamecopy.h"
#include "core/error.h"
#include "session/parts/aftercare.h"
#include "session/parts/checks.h"
#include "session/parts/picking.h"
#include "session/parts/run.h"
#include "session/parts/saves.h"
#include "session/parts/updates.h"
#include "session/parts/saver.h"
#include "data/manifest.h"
#include "data/state.h"
#include "saves/backup.h"
#include "session/events.h"
#include "ui/action.h"

namespace vessora {

enum Screen : int { startScreen = 0, workScreen = 1, doneScreen = 2, failScreen = 3, chooseScreen = 4, placesScreen = 5,
                    folderScreen = 6, savesScreen = 7 };



struct Session {
  std::shared_ptr<const Manifest> m;
  State st;
  std::string stPath;
  Screen scr = startScreen;
  std::string found;  // how the game folder was found
  std::string msg;    // the message line under every screen
  bool details = false;
  std::string remembered;             // the game folder the state held at start
  std::vector<Place> places;          // where the game was looked for, for the places screen
  std::vector<std::string> launchers;
  bool steamReady = false;            // Steam accounts exist: "Add to Steam" is offered
  // The installer's own releases: a newer one, the one an update replaced, an update.
  Updates updates;
  bool quitting = false;  // the window closes at its next step (an update took its place)
  // Folder picking: the system's dialog, the installer's own folder screen.
  Picking picking;
  Screen folderFrom = startScreen;  // the screen the folder screen goes back to

  // The backups of the player's kept files: their list, a restore.
  Saves saves;
  Screen savesFrom = doneScreen;  // the screen "Your saves…" goes back to

  // The checks before a build: the build folder's probe and lock, the game folder's
  // test, the copy's version.
  Checks checks;
  // The build run: the job, the ones before it winding down, its progress.
  BuildRun run;
  const Progress& view() const { return run.progress(); }
  const std::string& logPath() const { return run.logPath(); }
  std::function<void(std::string_view)> echo;  // handed to each build: the terminal mode's output

  // The help after a failed build: the report copied, the support file.
  Aftercare aftercare;
  Inbox inbox;

  Steady::duration ahead{};  // moves this session's clock on (tests)
  Steady::time_point now() const { return Steady::now() + ahead; }

  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Carries out what a button asked for.
  void apply(const Action& a);
  // Takes in what background work found out (posted to the inbox, handled in tick).
  void on(const Event& e);
  // One step on the UI thread: the build's snapshot, the inbox, the build's end.
  void tick();
  // When tick must run again though nothing happens; time_point::max() when never.
  Steady::time_point due();

  // State.
  std::string repoDir() const;
  // The game folder is the build folder's own copy (the setup must keep it as it is).
  bool gameIsOwnCopy() const;
  // The game folder's test, read from the disk at most once a second.
  bool gameFound() const { return checks.gameFound(*m, st.game, now()); }
  // Writes the state in the background (a slow drive never holds the window).
  void save();
  // Returns once every state asked to be saved is written.
  void flushSaves() { saver_.flush(); }

  // Build.
  // Why a build cannot start now, in one sentence; empty when it can.
  // The checks that need no disk write; the build folder's own is the probe's.
  std::string buildRefusal();
  // A build asked for: it starts (or says why not) when a probe of the build folder begun
  // after the ask comes back, so the UI thread never waits on a slow drive.
  void build();
  bool buildPending() const { return checks.buildPending(); }
  void cancel();
  void jobEnded();
  // The build seen ended made what it promised: it exited with 0 and left launchers.
  bool buildSucceeded() const { return view().code == 0 && !launchers.empty(); }

  // Launchers and shell.
  void findLaunchers();
  void play(size_t i);
  void desktop();
  void addSteam();
  // The system's folder dialog for pick, on a task of its own; its answer comes as an event.
  void pickFolder(Pick pick, const std::string& start = {});
  // A folder the user picked for pick, by any dialog.
  void picked(Pick pick, const std::string& path);
  void chooseGame();
  void chooseRoot();
  // The installer's own folder screen in place of a dialog: start is where it opens
  // (the starting places when that folder is gone).
  void openFolders(Pick pick, const std::string& start);
  // The report of a failed build, ready to paste.
  std::string failReport();
  void copyReport();
  bool copiedShown() const { return aftercare.copiedShown(now()); }
  // The chosen copy's version, as far as its check has come (the hashing runs on a
  // thread of its own).
  const CopyCheck::Seen& copy() const { return checks.copy(); }
  void checkCopy();
  void copySeen();
  // Why this copy of the game cannot be built from; empty when it can (or is being checked).
  std::string copyRefusal();
  // The support file of a failed build, into the build root's logs folder; its folder opens.
  void saveSupportFile();
  void supportSaved(const ev::SupportSaved& x);
  bool tour = false;  // the screenshot tour: samples instead of checks
  // What the start screen says of the build folder, as far as watch() has found out.
  const Preflight& preflight() const { return checks.preflight(); }
  // Starts the checks the shown screen follows: on the start screen the build folder's
  // probe (in the background when the folder changes and every half minute; another
  // installer's lock more often) and the copy's version check. Called after every step,
  // so that building a screen's picture never starts anything.
  void watch();
  void showPlaces();
  void toggle(const std::string& id);
  // The release check in the background; its result reaches the header.
  void checkRelease(const std::string& version);
  // The installer's update of itself (session/selfupdate.cpp): whether the header offers it
  // for the release found, and going back to the installer it replaced.
  bool mayUpdate() const;
  bool mayGoBack() const;
  void update();
  void cancelUpdate();
  void goBackNow();
  // Asks <exe>.previous for its version, in the background.
  void findPrevious();
  // The saves screen: its list read in the background; a restore of backup i (the present
  // kept files backed up first) on a task of its own; the backups' folder opened.
  std::string backupDir() const;
  void showSaves();
  void restore(size_t i);
  void openBackups();

 private:
  void startBuild(const Preflight& p);
  bool toldUnkeepable_ = false;  // a folder the state file cannot hold was named to the player
  StateSaver saver_;      // last: what waits is written when the session goes
};

// Runs a build in the terminal, without a window: the output as it comes, the download
// progress on one line when standard output is a terminal. 0 built, 1 failed, 130 stopped.
int runInTerminal(Session& s);
// -update without a window: the newest release checked, downloaded, verified and put in
// place, each step printed. 0 updated or already the newest, 1 refused or failed.
int updateInTerminal(Session& s);
// --self-test: the embedded manifest and faces load; prints the version. 0 when they do.
int selfTest();

// What the window does when the update ends: the new installer started and this one
// ending, or the reason on the message line (and the release page for a folder it cannot write).
void updateEnded(Session& s, const ev::UpdateEnded& e);

// Builds the session: manifest, environment, state, game folder, launchers.
Result<std::unique_ptr<Session>> newSession();
// The parts of newSession after the manifest: used by tests with their own manifest.
void initSession(Session& s);

// The start-up decision: remembered folder, the build folder's copy, then findGame.
void decideGame(Session& s);
// Every place decideGame looks, in its order, with what is there now.
std::vector<Place> placesFor(const Session& s);

// A picked folder as the dialog printed it: blanks and trailing separators go.
std::string trimPicked(std::string s);

// Launchers.
void open(const std::string& path);

// Release check.
std::pair<std::string, std::string> newer(std::string_view list, const std::string& version);
// stop: gives up at once when it is requested.
std::pair<std::string, std::string> latest(const std::string& repo, const std::string& version,
                                           std::stop_token stop = {});

}  // namespace vessora
