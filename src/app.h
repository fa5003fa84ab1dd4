// The application as the window sees it: a session, the drawing kit with its toolkit
// state (faces, scale, hover, focus), and the input. Each tick turns input into the
// session's Actions; each picture is the session's Frame model, drawn.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session.h"
#include "ui/kit.h"
#include "ui/screens/screens.h"

namespace vessora {

class Canvas;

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

// Hashes of everything the next picture would show: the window is drawn again only when
// one changes, and only the band of a part that changed when the rest stayed. Part 0 is
// the whole frame; part 1 the work screen's bar and clock, which move with time alone;
// part 2 its output panel.
struct Digest {
  std::array<uint64_t, 3> parts{};
  bool operator==(const Digest&) const = default;
};

struct App {
  std::unique_ptr<Session> owned;
  Session& s;
  Kit ui;
  Input* in = nullptr;
  // gamescope (the Steam Deck's Game Mode): full screen, a controller for a pointer.
  bool gameMode = false;

  explicit App(std::unique_ptr<Session> session);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // One tick: the session's step, then keys and a click as Actions. True ends the loop.
  bool Update();
  // The screen moves by itself (the work screen's sweep): ticks come 30 a second.
  bool moving() const { return s.scr == workScreen; }
  Steady::time_point due() { return s.due(); }
  void attach(Input* input);
  void setScale(double k) { ui.k = k; }  // device pixels per design unit
  double scale() const { return ui.k; }
  // Full screen: the design scaled to fit w x h device pixels and centred.
  void fill(int w, int h) {
    ui.k = std::max(0.1, std::min(w / 900.0, h / 580.0));
    ui.ox = std::floor((w - 900 * ui.k) / 2);
    ui.oy = std::floor((h - 580 * ui.k) / 2);
  }
  std::pair<double, double> offset() const { return {ui.ox, ui.oy}; }
  std::pair<int, int> Layout(int ow, int oh);
  // The picture of the session now, and drawing it.
  Frame frame();
  void Draw(Canvas& dst);
  Digest digest();
  // The digest of the picture Draw last made, with the hover of its regions: what the
  // screen shows, even when the session moved on while it was drawn.
  Digest drawnDigest();
  Rect band(size_t part) const;
  // Moves or uses the keyboard focus.
  void key(Key k);
  std::pair<int, int> cursorDesign();

 private:
  Digest digestOf(const Frame& f);
  Screen focusScr_ = startScreen;
  Frame drawn_;
};

// Builds the application: the session and the kit's faces.
Result<std::unique_ptr<App>> newApp();

// The screenshot tour: every screen with sample data, one PNG each, with a JSON list of
// its regions beside it (screen-N.png, screen-N.json).
Error runTour(App& a, const std::string& dir, double k);

}  // namespace vessora
