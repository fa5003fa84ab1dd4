// The screens. Each has a Model: a plain record of everything it shows, built from the
// session; its draw reads nothing else. The window redraws when a model's hash changes,
// so nothing is drawn that the hash did not see. Buttons register Actions; the session
// carries them out.
//
//   frame ...... Header (title, version, the newer release), the message line
//   start ...... StartModel     choose ... ChooseModel    work ... WorkModel
//   done ....... DoneModel      fail ..... FailModel      places . PlacesModel
//   saves ...... SavesModel
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "game/discover.h"
#include "data/manifest.h"
#include "ui/screens/folder.h"
#include "ui/kit.h"
#include "ui/progress.h"

namespace vessora {

class Canvas;

struct Header {
  std::string title, version, newTag;
  bool update = false;      // "Update to <newTag>" is offered
  std::string backTag;      // "Go back to <backTag>" is offered
  bool updating = false;    // an update runs: its buttons wait
  bool cancel = false;      // "Cancel the update" is offered
  std::string subtitle;     // under the title; empty: none
  bool operator==(const Header&) const = default;
  uint64_t hash() const;
};
void draw(Kit& ui, Canvas& dst, const Header& m);

struct StartModel {
  bool ok = false;            // the game folder holds the game
  std::string head;           // what the card says of the game folder
  std::string gameFolder;     // shown when ok
  std::string filesText;      // what the folder must hold, when not ok
  std::string repoDir;
  std::string copySay;        // the copy's version check: its progress, a problem or a warning
  int copyTone = 0;           // 0 plain, 1 warning, 2 problem
  std::string say;            // the build folder's line
  int tone = 0;               // 0 plain, 1 warning, 2 problem
  std::string cpu;            // the processor lacks what the port needs: why
  std::string note;
  bool choices = false;       // the main button leads to the choices
  std::string build;          // the main button's label when it builds at once
  bool enabled = false;
  bool operator==(const StartModel&) const = default;
  uint64_t hash() const;
};
void draw(Kit& ui, Canvas& dst, const StartModel& m);

struct ChooseModel {
  std::vector<Choice> choices;
  std::vector<std::string> picked;
  size_t count = 0;  // of the picked ones the manifest knows
  std::string hint;  // under the heading; empty: none
  bool operator==(const ChooseModel&) const = default;
  uint64_t hash() const;
  static ChooseModel sample(const Manifest& m);  // the tour's: every fourth part picked
};
void draw(Kit& ui, Canvas& dst, const ChooseModel& m);

struct WorkModel {
  std::string heading;
  std::string label;  // the step
  bool details = false;
  // The band that moves with time alone: the transfer line, the bar, its sweep, the clock.
  struct Bar {
    std::string transfer;
    double frac = 0;      // the filled share
    bool known = false;   // the share is the transfer's; else a sweep runs over it
    int sweep = 0;        // the sweep's place, 0 to 89 over three seconds; -1: none (a still bar)
    long long elapsed = 0;
    bool operator==(const Bar&) const = default;
    uint64_t hash() const;
  } bar;
  // The output panel, while it is shown.
  std::vector<std::string> lines;
  bool operator==(const WorkModel&) const = default;
  uint64_t hash() const;  // without the bar and the output: they are parts of their own
  uint64_t outputHash() const;
  static WorkModel of(const Progress& v, bool details, int sweep, long long elapsed);
  // The tour's: a build four steps into eleven, twelve and a half minutes in, with or
  // without its output; or the first source's archive on its way.
  enum class Sample { building, details, download };
  static WorkModel sample(const Manifest& m, Sample which, int sweep);
  static constexpr Rect barBand{0, 172, 900, 250};
  static constexpr Rect outputBand{36, 262, 864, 506};
};
void draw(Kit& ui, Canvas& dst, const WorkModel& m);
// The tour's build: what a port's setup prints four steps into eleven.
Progress sampleProgress();
// The sweep's place now, for a build started at start.
int sweepAt(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

struct DoneModel {
  std::string repoDir;
  std::vector<std::string> plays;  // the Play buttons' labels, one per launcher
  bool update = false;             // built from another revision
  bool steam = false;              // "Add to Steam" is offered
  std::string hint;                // at the bottom; empty: none
  bool operator==(const DoneModel&) const = default;
  uint64_t hash() const;
  // The tour's: two launchers, Steam found.
  static DoneModel sample(const Manifest& m, const std::string& repoDir);
  // A Play button for the launcher the port's `play` stands for, as a build names it.
  static DoneModel own(const Manifest& m, const std::string& repoDir);
};
void draw(Kit& ui, Canvas& dst, const DoneModel& m);
// "Play <name>" for a launcher's path.
std::string playLabel(const std::string& p);

struct FailModel {
  std::string reason;
  std::string hint;               // what to do, when the output told
  std::vector<std::string> tail;  // the output's last lines that are not blank
  bool log = false;               // there is a log to open
  int copied = 0;                 // 0 not lately, 1 copied, 2 could not copy
  bool operator==(const FailModel&) const = default;
  uint64_t hash() const;
  static FailModel of(const Progress& v, bool log, int copied);
  static FailModel sample(bool copied);  // the tour's: build tools that did not install
};
void draw(Kit& ui, Canvas& dst, const FailModel& m);

struct PlacesModel {
  std::string gameName, filesText;
  std::vector<Place> places;
  bool operator==(const PlacesModel&) const = default;
  uint64_t hash() const;
  // The tour's: a game that is nowhere, looked for on a system with a registry and Steam.
  static PlacesModel sample(const Manifest& m, const std::string& repoDir);
};
void draw(Kit& ui, Canvas& dst, const PlacesModel& m);

struct SavesModel {
  struct Row {
    std::string when;  // the backup's date and time
    std::string what;  // its file count and size
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;  // newest first
  std::string folder;     // where the backups are
  bool listed = false;    // the list has been read
  bool busy = false;      // a restore runs: its buttons wait
  bool operator==(const SavesModel&) const = default;
  uint64_t hash() const;
  static SavesModel sample(const std::string& folder);  // the tour's: three backups
};
void draw(Kit& ui, Canvas& dst, const SavesModel& m);
// "12 files, 3.4 MB"
std::string backupSummary(size_t files, unsigned long long bytes);

void draw(Kit& ui, Canvas& dst, const FolderModel& m);
// The tour's: the installer's own folder screen in a Steam library, the game's folder marked.
FolderModel folderSample(const Manifest& m);

using ScreenModel = std::variant<StartModel, ChooseModel, WorkModel, DoneModel, FailModel, PlacesModel, FolderModel, SavesModel>;

// The width a button needs to show label whole, w at least: the kit draws it at 18 on
// buttons 50 high or more, else at 15 (or labelSize), bold when primary. Buttons size
// themselves with it, as their labels differ in length from language to language.
double buttonWidth(Kit& ui, const std::vector<std::string>& labels, double w, double h, bool primary, double labelSize = 0);

// A whole picture: the header, one screen, the message line.
struct Frame {
  Header header;
  ScreenModel screen;
  std::string msg;
};
void draw(Kit& ui, Canvas& dst, const Frame& f);

}  // namespace vessora
