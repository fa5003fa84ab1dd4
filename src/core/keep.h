// What in a build folder is the player's (the manifest's "keep"): patterns of paths
// relative to the build folder, and whether a path is one of them or lies inside one.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vessora {

// Why pattern cannot name a kept path (empty when it can): it must be relative, stay
// inside the build folder and be well formed. "**" as a whole element stands for any
// number of folders; other elements match one name each, as game.files' patterns do.
std::string keepProblem(std::string_view pattern);

// A pattern keeps the path it names and everything inside it: "saves/**" and "saves" keep
// the same. rel (relative to the build folder, '/' or this system's separator between elements)
// matches one of the patterns, or lies inside a folder that does. Names compare without
// case on Windows, as its file systems do.
bool keptPath(const std::vector<std::string>& keep, std::string_view rel);
// A kept path may lie inside the folder rel (or rel is kept itself): the walk that looks
// for kept files goes into it.
bool mayHoldKept(const std::vector<std::string>& keep, std::string_view rel);

}  // namespace vessora
