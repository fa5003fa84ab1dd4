// The accessibility model: the tree a screen reader reads, built from the frame's models
// and the texts and regions its drawing recorded, and the events that turn one such tree
// into the next (focus, a new screen, a tick, the progress, announcements).
#pragma once
#include <chrono>
#include <vector>

#include "platform/access.h"
#include "ui/kit.h"
#include "ui/screens/screens.h"

namespace vessora {

// The tree of frame f as ui drew it, with boxes the kit recorded while drawing it
// (Kit::boxes). Bounds go through the kit's scale and offset.
plat::AccessTree accessTree(const Frame& f, const Kit& ui, const std::vector<Box>& boxes);

// Remembered between two trees: when the progress was last told.
struct AccessPace {
  std::chrono::steady_clock::time_point valueAt{};
  double value = -1;
};

// The events from before to after; after.generation is set here (a new set of nodes gets
// the next one). The progress is told at most once a second.
std::vector<plat::AccessEvent> accessChanges(const plat::AccessTree& before, plat::AccessTree& after, AccessPace& pace,
                                             std::chrono::steady_clock::time_point now);

}  // namespace vessora
