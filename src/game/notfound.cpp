// The terminal build's word on a game it did not find, with every place it looked.
#include "game/notfound.h"

#include "text/i18n.h"

namespace vessora {

std::string notFoundText(const Manifest& m, const std::vector<Place>& places) {
  std::string r = trf("{} was not found. The installer looked here:", m.game.name) + "\n";
  for (auto& p : places) r += "  " + p.where + ": " + (p.path.empty() ? tr("none") : p.path) + " \u2014 " + p.what + "\n";
  return r + tr("Name its folder with -game DIR, or choose it in the window once.") + "\n";
}

}  // namespace vessora
