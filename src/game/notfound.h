// What the terminal build says when the game was not found: every place it looked, as the
// "Where did it look?" screen lists them.
#pragma once
#include <string>
#include <vector>

#include "game/discover.h"

namespace vessora {

// Lines ending in "\n"; the last one says how to name the folder.
std::string notFoundText(const Manifest& m, const std::vector<Place>& places);

}  // namespace vessora
