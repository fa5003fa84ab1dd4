// Names Windows cannot store as a plain file: reserved device names, streams, trailing
// dots and blanks.
#pragma once
#include <string_view>

namespace vessora {
// False when Windows would not store this archive path (elements separated by "/" or
// a backslash) as a plain file inside the target folder: a ":" anywhere (a drive or an
// alternate data stream), a reserved device name such as CON or LPT1 (with or without
// an extension), or an element ending in a dot or a blank.
bool windowsPlainPath(std::string_view rel);
}  // namespace vessora
