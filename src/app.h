#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "fetch.h"
#include "platform/files.h"
#include "manifest.h"
#include "state.h"

typedef struct _cairo_scaled_font cairo_scaled_font_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace vessora {

class Canvas;

enum Screen : int { startScreen = 0, workScreen = 1, doneScreen = 2, failScreen = 3, chooseScreen = 4 };
enum Kind : int { regularKind = 0, boldKind = 1, monoKind = 2 };

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};
Color rgb(uint32_t v);
Color lighten(Color c, int d);
// The accent of a manifest value such as "#9b2226"; the default when it does not parse.
Color parseAccent(const std::string& s);

struct Rect {
  int minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool contains(int x, int y) const { return minX <= x && x < maxX && minY <= y && y < maxY; }
};
struct Hit {
  Rect r;
  std::function<void()> fn;
};

// What the window engine tells the application and what it lets it set.
struct Input {
  virtual ~Input() = default;
  virtual bool closeRequested() = 0;
  virtual std::pair<int, int> cursor() = 0;  // device pixels
  virtual int leftHeld() = 0;               // ticks the left button has been held (1: went down now)
  virtual void setCursor(bool pointer) = 0;
};

using Clock = std::chrono::system_clock;

struct App {
  Manifest m;
  State st;
  std::string stPath;
  Color accent{208, 52, 44, 255};
  Screen scr = startScreen;
  std::string found;
  std::string msg;
  bool details = false;
  double k = 1.0;
  std::map<std::pair<int, int>, cairo_scaled_font_t*> faces;
  cairo_font_face_t* srcs[3] = {nullptr, nullptr, nullptr};
  int frame = 0;
  std::vector<Hit> hits;
  std::vector<Hit> nextHits;
  bool hover = false;
  std::mutex mu;
  std::deque<std::string> lines{""};
  long long step = 0;
  long long steps = 0;
  std::string stepText;
  Clock::time_point start{};
  int64_t pid = 0;
  std::string reason;
  std::string logPath;
  std::string newTag;
  std::string newURL;
  std::vector<std::function<void()>> later;
  std::vector<std::string> launchers;
  std::string shots;
  int shotN = 0;
  int shotFrame = -1;  // the frame value already saved, so several paints per update save once
  bool quitting = false;

  // Ours: the window engine, and the identity of the current build job, so that a job
  // still winding down after a cancel never touches a later build.
  Input* in = nullptr;
  uint64_t gen = 0;
  std::shared_ptr<std::atomic<bool>> stop;

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Frame loop.
  bool Update();  // true ends the loop
  std::pair<int, int> Layout(int ow, int oh);
  void Draw(Canvas& dst);

  // State.
  std::string repoDir() const;
  void save();

  // Build.
  void build();
  struct Job {
    uint64_t gen = 0;
    std::string root, game, repoDir, logPath;
    std::vector<std::string> picked;
    Clock::time_point start;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  int64_t runBuild(File* logf, const Job& j);
  void finish(int64_t code, File* logf, const Job& j);
  void setReason(const std::string& s, uint64_t myGen);
  // True when the job's build was cancelled or replaced (takes mu).
  bool stopped(const Job& j);
  void cancel();
  void out(std::string_view s, File* logf, uint64_t myGen);
  // Before any build: the output model as a fresh build leaves it.
  void resetOutput(const std::string& text);

  // Launchers and shell.
  void findLaunchers();
  void play(const std::string& p);
  void desktop();
  void pickFolder(const std::string& title, std::function<void(std::string)> then);
  void chooseGame();
  void chooseRoot();

  // Drawing kit (design units).
  cairo_scaled_font_t* face(double size, int kind);
  void text(Canvas& dst, std::string_view s, double x, double y, double size, int kind, Color c);
  double width(std::string_view s, double size, int kind);
  std::vector<std::string> wrap(std::string_view s, double size, int kind, double w);
  std::string fit(std::string_view s, double size, int kind, double w);
  void rect(Canvas& dst, double x, double y, double w, double h, Color c);
  void round(Canvas& dst, double x, double y, double w, double h, double r, Color c);
  void dot(Canvas& dst, double x, double y, Color c);
  void button(Canvas& dst, double x, double y, double w, double h, const std::string& label, bool primary, bool on,
              std::function<void()> fn);
  void card(Canvas& dst, double y, double h, const std::string& label);
  std::pair<int, int> cursorDesign();

  // Screens.
  void drawStart(Canvas& dst);
  void drawChoose(Canvas& dst);
  void drawWork(Canvas& dst);
  void drawDone(Canvas& dst);
  void drawFail(Canvas& dst);
  void toggle(const std::string& id);

  // Screenshot tour.
  void shotScene();
  void saveShot(Canvas& dst);
};

// Builds the application: manifest, faces, environment, state, game folder, launchers.
Result<std::unique_ptr<App>> newApp();
// The parts of newApp after the manifest and faces: used by tests with their own manifest.
void initApp(App& a);
Error loadFaces(App& a);

// The start-up decision: remembered folder, the build folder's copy, then findGame.
void decideGame(App& a);

// Launchers.
std::string playLabel(const std::string& p);
void open(const std::string& path);
std::string slug(std::string_view s);
// Text of the "Exec=" value of a desktop entry for this path.
std::string desktopExec(const std::string& path);
std::string trimPicked(std::string s);

// Release check.
std::pair<std::string, std::string> newer(std::string_view list, const std::string& version);
std::pair<std::string, std::string> latest(const std::string& repo, const std::string& version);

// Theme.
namespace theme {
inline constexpr Color bg{16, 19, 26, 255}, panel{26, 31, 43, 255}, edge{42, 49, 66, 255}, ink{232, 234, 240, 255},
    dim{154, 163, 181, 255}, good{76, 195, 138, 255}, warn{229, 180, 80, 255}, bad{255, 107, 107, 255},
    header{11, 14, 20, 255}, outPanel{10, 12, 17, 255}, white{255, 255, 255, 255};
}

}  // namespace vessora
