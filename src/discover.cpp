/*
 * Looks for the game's folder in the registry first and then in each Steam library, and isGame
 * decides on every candidate, so a stale entry is passed over.
 */
#include <re2/re2.h>

#include <fstream>
#include <sstream>

#include "discover.h"
#include "paths.h"
#include "platform/platform.h"

namespace vessora {

static const RE2 vdfPath(R"re("path"\s+"([^"]+)")re");

std::vector<std::string> steamLibrariesFrom(const std::vector<std::string>& roots) {
  std::vector<std::string> libs;
  for (auto& root : roots) {
    if (root.empty() || !isDir(root)) continue;
    // Added before its list is read, so a root without a readable list still counts; one that its
    // own list names appears twice.
    libs.push_back(root);
    std::ifstream f(joinPath(root, "steamapps", "libraryfolders.vdf"), std::ios::binary);
    std::stringstream ss;
    if (f) ss << f.rdbuf();
    std::string text = ss.str();
    re2::StringPiece in(text);
    std::string v;
    while (RE2::FindAndConsume(&in, vdfPath, &v)) {
      std::string un;
      // The file doubles backslashes: D:\\Games is read as D:\Games, while a lone backslash is
      // kept.
      for (size_t i = 0; i < v.size(); i++) {
        un += v[i];
        if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '\\') i++;
      }
      libs.push_back(un);
    }
  }
  return libs;
}

std::vector<std::string> steamLibraries() { return steamLibrariesFrom(plat::steamRoots()); }

// Returns the folder and a message on its origin, both empty when nothing matches.
std::pair<std::string, std::string> Manifest::findGame() const {
  for (auto& ref : game.registry) {
    std::string v = plat::regValue(ref);
    while (!v.empty() && v.back() == '\\') v.pop_back();
    if (isGame(v)) return {v, "Found on this computer"};
  }
  if (!game.steam.empty()) {
    for (auto& lib : steamLibraries()) {
      std::string d = joinPath(lib, "steamapps", "common", game.steam);
      if (isGame(d)) return {d, "Found in your Steam library"};
    }
  }
  return {"", ""};
}

}  // namespace vessora
