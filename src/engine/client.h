// What the window engine drives, and all it knows of the application: ticks that turn
// input into changes, the deadline of the next one, digests that tell whether the picture
// changed and where, and drawing. The engine knows no session, screen or kit.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/access.h"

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
  // Text typed since the last tick (UTF-8), spaces aside: Space presses.
  virtual std::string typed() { return {}; }
  // Puts text on the system clipboard; false when there is none to put it on.
  virtual bool setClipboard(const std::string&) { return false; }
  // The window's corner on the screen, device pixels (screen readers place what they read).
  virtual std::pair<int, int> origin() { return {0, 0}; }
  // The system's handle of the window (an HWND on Windows), for the screen reader's bridge.
  virtual void* nativeWindow() { return nullptr; }
};

// Hashes of everything the next picture would show: the window is drawn again only when
// one changes, and only the band of a part that changed when the rest stayed. Part 0 is
// the whole frame; the others are parts that change on their own.
struct Digest {
  std::array<uint64_t, 3> parts{};
  bool operator==(const Digest&) const = default;
};

// A rectangle of device pixels.
struct PixelBox {
  int x = 0, y = 0, w = 0, h = 0;
};

class WindowClient {
 public:
  virtual ~WindowClient() = default;
  // The window fills the screen (one window on it, as in the Steam Deck's Game Mode).
  virtual bool fullScreen() const = 0;
  // The window's input while it is open; nullptr when it closes.
  virtual void attach(Input* in) = 0;
  // How a background task wakes the loop (callable from any thread); empty when it closes.
  virtual void setWake(std::function<void()> wake) = 0;
  // The picture moves by itself: ticks come 30 a second.
  virtual bool moving() const = 0;
  // When a still picture next needs a tick; time_point::max() for never.
  virtual std::chrono::steady_clock::time_point due() = 0;
  // One tick. True ends the loop.
  virtual bool Update() = 0;
  // The picture's size in device pixels: k of them a design unit for a window of w x h
  // units, or, full screen, the design scaled to fit w x h device pixels.
  virtual std::pair<int, int> place(double k, int w, int h) = 0;
  virtual Digest digest() = 0;
  // The digest of the picture Draw last made: what the screen shows, even when the
  // application moved on while it was drawn.
  virtual Digest drawnDigest() = 0;
  // The device pixels that hold the parts in which two digests differ.
  virtual PixelBox changed(const Digest& from, const Digest& to, int w, int h) const = 0;
  virtual void Draw(Canvas& dst) = 0;
  // A key for the screen reader first: true when the window holds it until keyVerdicts()
  // says whether the reader took it (as its own command) or passed it on.
  virtual bool offerKey(const plat::AccessKey&) { return false; }
  virtual std::vector<bool> keyVerdicts() { return {}; }
};

}  // namespace vessora
