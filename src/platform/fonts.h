// Where the system keeps faces for the letters the embedded faces lack.
#pragma once
#include <string>
#include <vector>

namespace vessora::plat {

struct FontFile {
  std::string path;
  int index = 0;  // the face inside a collection (.ttc)
  bool operator==(const FontFile&) const = default;
};

// Faces that should hold the character c, best first: on Linux what fontconfig matches
// (asked through the system's own library, loaded at run time, so its configuration and
// caches are the system's); on Windows DirectWrite's system font fallback, then the faces
// every Windows 10 has for the character's script, then any installed face that has it.
// The caller checks each against the face itself. Empty when none is known.
std::vector<FontFile> fallbackFonts(char32_t c, bool bold, bool mono);

}  // namespace vessora::plat
