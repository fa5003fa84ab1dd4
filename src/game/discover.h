// Finding the game: the places a copy may be (the registry values and Steam
// folders) and the trace of where it looked.
#pragma once
#include <string>
#include <vector>

#include "data/manifest.h"

namespace vessora {

// One place the game was looked for, and what was there.
struct Place {
  std::string where;  // what kind of place
  std::string path;   // the folder, or the registry value's name
  std::string what;   // what was found there
  bool found = false;
  bool operator==(const Place&) const = default;
};

// What a folder holds, as the places screen says it: "holds the game", "does not exist"...
std::string folderVerdict(const Manifest& m, const std::string& dir);
// The places findGame tries, in its order, each with what is there; the Steam roots that
// do not exist are named too.
std::vector<Place> searchTrace(const Manifest& m);

// Each existing root, followed by the libraries its steamapps/libraryfolders.vdf lists.
std::vector<std::string> steamLibrariesFrom(const std::vector<std::string>& roots);
std::vector<std::string> steamLibraries();
}  // namespace vessora
