// What a screen reader is told of the window: a tree of nodes (role, name, description,
// states, bounds, the region a press takes), the changes between two trees as events, and
// the bridge that speaks the system's accessibility protocol on a thread of its own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vessora::plat {

enum class Role { window, heading, label, button, checkBox, progressBar, panel, list, listItem, link };

struct AccessNode {
  Role role = Role::label;
  std::string name;         // as drawn, in the user's language
  std::string description;  // the detail, warning or reason the screen shows with it
  std::string text;         // a panel's visible lines, one a line
  int x = 0, y = 0, w = 0, h = 0;  // device pixels from the window's corner
  int parent = -1;          // the window (node 0) has none
  int region = -1;          // the region of the frame a press takes; -1: none
  std::string regionName;   // the region's name then: a press reaches it only while it is still there
  bool focusable = false, focused = false, enabled = true, checkable = false, checked = false, busy = false;
  bool announce = false;    // its text is announced when it appears or changes
  double value = -1;        // a progress bar's share in per cent
};

struct AccessTree {
  std::vector<AccessNode> nodes;  // nodes[0] is the window
  int screen = 0;                 // the kind of screen shown; another one: every node is new
  int generation = 0;             // counts new sets of nodes, so that old ones are told apart
  int originX = 0, originY = 0;   // the window's corner on the screen, device pixels
};

struct AccessEvent {
  enum Kind { focus, screen, checked, enabled, busy, value, name, announce };
  Kind kind = focus;
  int node = 0;
  std::string text;  // what a screen change or an announcement says
};

// What an assistive technology asked of a region: press it, or only move the focus to it.
struct AccessPress {
  int region = -1;
  std::string name;
  bool focusOnly = false;
};

// A key as the window got it. A screen reader has commands of its own on the keyboard, so
// it sees every key first and may take it: the window acts only on keys it passed on.
struct AccessKey {
  bool down = true;
  uint32_t sym = 0;   // the X key symbol, as the key types without Shift (Tab, a, KP_Up)
  uint32_t mods = 0;  // X modifier bits: 1 Shift, 2 Lock, 4 Control, 8 Alt, 16 Num Lock, 64 Super
  uint32_t time = 0;  // milliseconds, only ever compared with another key's
  std::string name;   // what the key types when it types a visible character, else its symbol's name
  bool typed = false; // it typed that character
};

class AccessBridge {
 public:
  virtual ~AccessBridge() = default;
  // An assistive technology listens: only then are trees worth building.
  virtual bool listening() const = 0;
  // The tree on screen now and what changed to get there; never waits for the bus.
  virtual void publish(AccessTree tree, std::vector<AccessEvent> events) = 0;
  // What was asked since the last call, oldest first.
  virtual std::vector<AccessPress> take() = 0;
  // Offers a key to the screen reader; true when an answer will come through verdicts()
  // (the window holds the key until then), false when the window acts on it now.
  virtual bool offerKey(AccessKey) { return false; }
  // The answers since the last call, in the order the keys were offered: true when the
  // screen reader took the key as its own command.
  virtual std::vector<bool> verdicts() { return {}; }
};

// The system's bridge for a window named title, or nothing where the system has none. It
// starts idle and wakes the loop with wake (from any thread) when it starts or stops
// listening and when something was asked. window is the system's handle of the window
// (an HWND on Windows, where the bridge answers the window's own messages; unused elsewhere).
std::unique_ptr<AccessBridge> startAccess(const std::string& title, std::function<void()> wake, void* window = nullptr);

}  // namespace vessora::plat
