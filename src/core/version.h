// Release tags compared by their version numbers, as the release check and the port
// authors' stand-in host both order them.
#pragma once
#include <string>

namespace vessora {

// Compares release tags by their numbers ("v1.10.0" > "v1.9.2"; "v2.0.0" > "v2.0.0-rc1");
// <0, 0, >0. A tag without numbers is older than any with them.
int compareVersions(const std::string& a, const std::string& b);
// A release's tag that is a plain version: "v1.2.3", "1.2", "v2.0.0-rc1" (numbers and dots
// after an optional v, then an optional hyphen and letters, digits, dots and hyphens).
bool plainVersion(const std::string& tag);

}  // namespace vessora
