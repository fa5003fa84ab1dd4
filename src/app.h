// The application: the manifest, the state, the screen and what the screens show.
// The drawing kit (ui) and the build job (job) are objects of their own; only the UI
// thread changes anything here but the `later` queue and the release result.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "discover.h"
#include "error.h"
#include "job.h"
#include "manifest.h"
#include "folders.h"
#include "state.h"
#include "ui/folder.h"
#include "ui/kit.h"

namespace vessora {

class Canvas;

enum Screen : int { startScreen = 0, workScreen = 1, doneScreen = 2, failScreen = 3, chooseScreen = 4, lookScreen = 5, folderScreen = 6 };

// What the keyboard or a controller asked for since the last tick.
enum class Key { next, prev, press, back };

// What the window engine tells the application and what it lets it set.
struct Input {
  virtual ~Input() = default;
  virtual bool closeRequested() = 0;
  virtual std::pair<int, int> cursor() = 0;  // device pixels
  virtual int leftHeld() = 0;               // ticks the left button has been held (1: went down now)
  virtual void setCursor(bool pointer) = 0;
  virtual std::vector<Key> keys() { return {}; }
  // Puts text on the system clipboard; false when there is none to put it on.
  virtual bool setClipboard(const std::string&) { return false; }
};

// The clock of everything timed on the UI thread: probes and timed messages.
using Steady = std::chrono::steady_clock;

// What the start screen knows about the build folder before a build.
struct Preflight {
  std::string problem;  // the build cannot start there: why
  std::string warning;  // it may fail there: why
};

struct App {
  Manifest m;
  State st;
  std::string stPath;
  Screen scr = startScreen;
  std::string found;
  std::string msg;
  bool details = false;
  Kit ui;
  int frame = 0;  // Updates so far: the work screen's sweep and the tour step by it
  Progress view;  // the build as the screens show it: the job's last snapshot, or the tour's sample
  Clock::time_point start{};
  std::string logPath;
  std::vector<std::string> launchers;
  std::string shots;
  int shotN = 0;
  int shotFrame = -1;  // the frame value already saved, so several paints per update save once
  bool quitting = false;

  // Shared with background tasks, under mu: the queue of actions for the UI thread and
  // the release check's result. Background tasks queue through post, which wakes the loop.
  std::mutex mu;
  std::vector<std::function<void()>> later;
  std::string newTag;
  std::string newURL;
  void post(std::function<void()> f);
  // Wakes the window's loop from any thread (the engine sets it; empty: nothing sleeps).
  // It is called under mu: it must not take that lock.
  void setWake(std::function<void()> w);
  void wake();

  Input* in = nullptr;
  std::unique_ptr<Job> job;                  // the current build
  std::vector<std::unique_ptr<Job>> retired;  // earlier builds still winding down
  bool endSeen = false;                      // the current build's end has been acted on
  std::function<void(std::string_view)> echo;  // handed to each build: the terminal mode's output
  std::string remembered;                    // the game folder the state held at start
  std::vector<Looked> looked;                // where the game was looked for, for the look screen
  Steady::time_point copiedAt{};             // when the report was copied (or failed to be)
  bool copyOk = false;
  Steady::duration ahead{};                  // moves this application's clock on (tests)
  // The installer's own folder screen: what it shows, what its answer is for, the screen
  // it returns to.
  FolderModel folders;
  std::function<void(std::string)> folderThen;
  Screen folderFrom = startScreen;
  bool gameMode = false;    // gamescope: full screen, the controller, no system dialogs
  bool steamReady = false;  // Steam accounts exist: "Add to Steam" is offered
  Steady::time_point now() const { return Steady::now() + ahead; }

  App() = default;
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Frame loop.
  bool Update();  // true ends the loop
  // Update must run at the window's steady 30 a second: a screen that moves (the work
  // screen's sweep, the tour, which draws every frame).
  bool moving() const { return scr == workScreen || !shots.empty(); }
  // When Update must run again though nothing happens (a timed message ends, the build
  // folder is probed); time_point::max() when never.
  Steady::time_point due();
  // The "Copied" label of the fail screen is showing.
  bool copiedShown() { return now() - copiedAt < std::chrono::seconds(2); }
  std::pair<int, int> Layout(int ow, int oh);
  void Draw(Canvas& dst);
  // Digests of everything the next frame would show: the window is drawn again only when
  // one changes, and only the band of a part that changed when the rest stayed.
  // Part 0 is the whole frame; part 1 the work screen's bar and clock, which move with
  // time alone; part 2 its output panel.
  struct Look {
    std::array<uint64_t, 3> parts{};
    bool operator==(const Look&) const = default;
  };
  Look look();
  Rect band(size_t part) const;

  // State.
  std::string repoDir() const;
  // The game folder is the build folder's own copy (the setup must keep it as it is).
  bool gameIsOwnCopy() const;
  void save();

  // Build.
  // Why a build cannot start now, in one sentence; empty when it can.
  std::string buildRefusal();
  void build();
  void cancel();
  void jobEnded();

  // Launchers and shell.
  void findLaunchers();
  void play(const std::string& p);
  void desktop();
  // The system's dialog, or the installer's own folder screen (starting at start, or at
  // the starting places) where there is none.
  void pickFolder(const std::string& title, std::function<void(std::string)> then, const std::string& start = "");
  void openFolders(const std::string& title, const std::string& start, std::function<void(std::string)> then);
  void showFolder(const std::string& place);
  void folderAct(folder::Act a);
  void addSteam();
  // A folder dialog is open (a click on "Choose folder…" now brings none).
  bool dialogOpen() const { return picking_ && !picking_->load(); }
  void chooseGame();
  void chooseRoot();
  // The report of a failed build, ready to paste.
  std::string failReport();
  void copyReport();
  // What the start screen says of the build folder: tested when it changes, and again
  // every half minute.
  const Preflight& preflight();
  void showLooked();
  // Moves or uses the keyboard focus.
  void key(Key k);
  // The release check in the background; its result reaches the header.
  void checkRelease(const std::string& version);

  // Screens.
  void drawStart(Canvas& dst);
  void drawChoose(Canvas& dst);
  void drawWork(Canvas& dst);
  void drawDone(Canvas& dst);
  void drawFail(Canvas& dst);
  void drawLook(Canvas& dst);
  void drawFolders(Canvas& dst);
  void toggle(const std::string& id);
  std::pair<int, int> cursorDesign();

  // Screenshot tour.
  void shotScene();
  void saveShot(Canvas& dst);

 private:
  bool gameOk = false;  // the game folder's test as look() last made it
  std::string gameOkFor;
  Steady::time_point gameOkAt{};
  Screen focusScr_ = startScreen;
  Preflight pre_;
  std::string preFor_;
  Steady::time_point preAt_{};
  Steady::time_point lockAt_{};
  std::function<void()> wake_;  // under mu
  std::shared_ptr<std::atomic<bool>> picking_;  // the open dialog has closed
  std::jthread picker_;   // the folder dialog, while one is open
  std::jthread release_;  // the release check
  std::unique_ptr<Lister> lister_;  // the folder screen's listings, once it was opened
};

// Runs a build in the terminal, without a window: the output as it comes, the download
// progress on one line when standard output is a terminal. 0 built, 1 failed, 130 stopped.
int runInTerminal(App& a);

// Builds the application: manifest, faces, environment, state, game folder, launchers.
Result<std::unique_ptr<App>> newApp();
// The parts of newApp after the manifest and faces: used by tests with their own manifest.
void initApp(App& a);

// The start-up decision: remembered folder, the build folder's copy, then findGame.
void decideGame(App& a);
// Every place decideGame looks, in its order, with what is there now.
std::vector<Looked> lookedFor(const App& a);
// The build folder's test: can it be made and written, is there room, would the setup
// take its path.
Preflight checkRoot(const Manifest& m, const std::string& repoDir);

// A picked folder as the dialog printed it: blanks and trailing separators go.
std::string trimPicked(std::string s);

// Launchers.
std::string playLabel(const std::string& p);
void open(const std::string& path);

// Release check.
std::pair<std::string, std::string> newer(std::string_view list, const std::string& version);
// stop: gives up at once when it is requested.
std::pair<std::string, std::string> latest(const std::string& repo, const std::string& version,
                                           std::stop_token stop = {});

}  // namespace vessora
