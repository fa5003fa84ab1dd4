// What the build embedded: the release tag, the port's revision, the catalogs' languages,
// and the files (manifest, faces, catalogs) compiled in.
#pragma once
#include <string_view>

namespace vessora {
// Set when the installer is built (CMake VESSORA_VERSION / VESSORA_COMMIT); either may be empty.
extern const char* const version;
extern const char* const commit;
// The languages whose catalogs are embedded, blank-separated ("de fr pt_BR").
extern const char* const languages;
// Files embedded at build time: "game/launcher.json", "fonts/regular.ttf", "fonts/bold.ttf", "fonts/mono.ttf",
// and "po/<language>.mo" for each of languages.
bool embedded(std::string_view name, std::string_view& data);
}  // namespace vessora
