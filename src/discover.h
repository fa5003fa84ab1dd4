#pragma once
#include <string>
#include <vector>

#include "manifest.h"

namespace vessora {
// Each existing root, followed by the libraries its steamapps/libraryfolders.vdf lists.
std::vector<std::string> steamLibrariesFrom(const std::vector<std::string>& roots);
std::vector<std::string> steamLibraries();
}  // namespace vessora
