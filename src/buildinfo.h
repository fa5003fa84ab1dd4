#pragma once
#include <string_view>

namespace vessora {
// Set when the installer is built (CMake VESSORA_VERSION / VESSORA_COMMIT); either may be empty.
extern const char* const version;
extern const char* const commit;
// Files embedded at build time: "game/launcher.json", "fonts/regular.ttf", "fonts/bold.ttf", "fonts/mono.ttf".
bool embedded(std::string_view name, std::string_view& data);
}  // namespace vessora
