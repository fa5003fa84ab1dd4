// The application as the window sees it: a session, the drawing kit with its toolkit
// state (faces, scale, hover, focus), and the input. Each tick turns input into the
// session's Actions; each picture is the session's Frame model, drawn.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/client.h"
#include "platform/access.h"
#include "platform/look.h"
#include "session/session.h"
#include "ui/access.h"
#include "ui/kit.h"
#include "ui/screens/screens.h"

namespace vessora {

class Canvas;

struct App final : WindowClient {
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
  bool Update() override;
  // The screen moves by itself (the work screen's sweep), unless the system asks for no motion.
  bool moving() const override { return s.scr == workScreen && !still; }
  bool still = false;  // reduced motion: a still bar, no sweep and no ticks for it
  // Draws in the system's high-contrast colours from now on.
  void contrast(const plat::Contrast& c);
  Steady::time_point due() override { return s.due(); }
  bool fullScreen() const override { return gameMode; }
  void attach(Input* input) override;
  // Also starts (and, with an empty wake, ends) the screen reader's bridge.
  void setWake(std::function<void()> wake) override;
  void setScale(double k) { ui.k = k; }  // device pixels per design unit
  std::pair<int, int> place(double k, int w, int h) override;
  // The picture of the session now, and drawing it.
  Frame frame();
  void Draw(Canvas& dst) override;
  Digest digest() override;
  Digest drawnDigest() override;
  PixelBox changed(const Digest& from, const Digest& to, int w, int h) const override;
  bool offerKey(const plat::AccessKey& k) override { return access_ && access_->offerKey(k); }
  std::vector<bool> keyVerdicts() override { return access_ ? access_->verdicts() : std::vector<bool>{}; }
  // Moves or uses the keyboard focus.
  void key(Key k);
  std::pair<int, int> cursorDesign();

 private:
  Digest digestOf(const Frame& f);
  Screen focusScr_ = startScreen;
  Frame drawn_;
  // What a screen reader is given, while one listens (ui/access.h).
  std::unique_ptr<plat::AccessBridge> access_;
  bool accessOn_ = false;
  bool focusOwed_ = false;  // a new screen's first focus, for the screen reader to start from
  std::vector<Box> accessBoxes_;
  plat::AccessTree accessTree_;
  AccessPace accessPace_;
  void takeAccess();
  void publishAccess();
};

// The kit's palette in a system's high-contrast colours.
Palette paletteOf(const plat::Contrast& c);

// Builds the application: the session and the kit's faces.
Result<std::unique_ptr<App>> newApp();

// The tour's scenes, as -shots draws them: a picture and the keyboard's focus in it.
struct TourScene {
  Frame f;
  int focus = -1;
  bool contrast = false;  // drawn in Windows' High Contrast Black
};
// ownLog unset: the sample data; set: the embedded manifest's own, with the work screen
// from that build log (empty: none given).
std::vector<TourScene> tourScenes(App& a, const std::optional<std::string>& ownLog = std::nullopt);

// Which tour: the samples, or the port's own with an optional build log.
struct Tour {
  bool own = false;
  std::string ownLog;
};

// The screenshot tour: every screen with sample data, one PNG each, with a JSON list of
// its regions beside it (screen-N.png, screen-N.json).
Error runTour(App& a, const std::string& dir, double k, const Tour& t = {});

}  // namespace vessora
