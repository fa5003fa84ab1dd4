// What may go wrong with a build folder that can be made and written: places that sync
// or guard every file a build makes, paths too long for the system, drives without links,
// paths the setup cannot take. Each finding is one sentence with its fix.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "data/manifest.h"

namespace vessora {

// What the system says of the places around a build folder.
struct FolderFacts {
  std::vector<std::pair<std::string, std::string>> synced;  // (folder, the service's name)
  bool guarding = false;              // Controlled folder access is on
  std::vector<std::string> guarded;   // the folders it guards
  bool longPathsOff = false;          // the system stops paths at 260 characters
  std::string fileSystem;             // of the build folder's drive
};

// The facts as the system gives them; dir is the nearest folder of the build folder's
// path that exists (the file system is read there).
FolderFacts folderFacts(const std::string& dir);
// The warnings for repoDir, in the order they matter.
std::vector<std::string> folderWarnings(const Manifest& m, const std::string& repoDir, const FolderFacts& f);
// path is folder or inside it (letters compared as the system compares them).
bool inside(const std::string& path, const std::string& folder);

}  // namespace vessora
