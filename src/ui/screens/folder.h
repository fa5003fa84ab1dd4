// The installer's own folder screen, for when no system dialog can be shown (none is
// installed, it fails, Game Mode): starting places, the folders of a place with the
// game's marked, and up, enter, choose by mouse, keys and controller.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "game/folders.h"

namespace vessora {

class Canvas;
class Kit;

// The start of a name typed letter by letter; a pause of a second begins a new one.
struct TypeAhead {
  std::string typed;
  std::chrono::steady_clock::time_point at{};
};

struct FolderModel {
  std::string title;   // what is being chosen: "The folder Demo Quest is installed in"
  std::string place;   // the folder shown; empty: the starting places
  std::vector<StartPlace> places;
  Listing listing;     // the place's folders (listing.game: the place itself is the game's)
  bool listed = false; // places or listing hold what the place has now
  size_t first = 0;    // the first row in view
  TypeAhead typing;    // not shown: where the rows are says it

  bool waiting() const { return !listed; }
  size_t count() const { return !listed ? 0 : place.empty() ? places.size() : listing.items.size(); }
  uint64_t hash() const;
};

inline constexpr size_t folderRows = 8;  // rows of the list, the paging rows among them

void drawFolder(Kit& ui, Canvas& dst, const FolderModel& m);
// Moves the rows in view by some (act::FolderPage).
void pageFolder(FolderModel& m, int by);
// Text typed at now: the first folder whose name starts with what was typed (ignoring
// case) comes first in view. Its row's region number for the focus, or -1 for none.
int typeAhead(FolderModel& m, std::string_view text, std::chrono::steady_clock::time_point now);

}  // namespace vessora
