// The installer's own folder screen, for when no system dialog can be shown (none is
// installed, it fails, Game Mode): starting places, the folders of a place with the
// game's marked, and up, enter, choose by mouse, keys and controller.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "folders.h"

namespace vessora {

class Canvas;
class Kit;

struct FolderModel {
  std::string title;   // what is being chosen: "The folder Demo Quest is installed in"
  std::string place;   // the folder shown; empty: the starting places
  std::vector<Place> places;
  Listing listing;     // the place's folders (listing.game: the place itself is the game's)
  bool listed = false; // places or listing hold what the place has now
  size_t first = 0;    // the first row in view

  bool waiting() const { return !listed; }
  size_t count() const { return !listed ? 0 : place.empty() ? places.size() : listing.items.size(); }
  uint64_t hash() const;
};

// What a press on the folder screen asks for.
namespace folder {
struct Open { std::string path; };  // a starting place or a folder of the place
struct Up {};                       // the folder above, or the starting places from a drive's top
struct Page { int by; };            // rows forward (or back)
struct Choose {};                   // this place is the answer
struct Cancel {};                   // no answer: back to the screen before
using Act = std::variant<Open, Up, Page, Choose, Cancel>;
inline constexpr size_t rows = 8;   // rows of the list, the paging rows among them
}  // namespace folder

void drawFolder(Kit& ui, Canvas& dst, const FolderModel& m, const std::function<void(folder::Act)>& act);
// The model after an act that only moves within the screen (Page); others are the caller's.
void pageFolder(FolderModel& m, int by);

}  // namespace vessora
