#pragma once
#include <string>

#include "engine/client.h"
#include "core/error.h"

namespace vessora {
// Opens the 900 x 580 window and runs the frame loop until the client's Update ends it.
Error runWindow(WindowClient& a, const std::string& title);
// Device pixels per design unit forced by VESSORA_SCALE or, on X11, by Xft.dpi; 0: none,
// and the window's drawable size tells.
double scaleOverride();
}  // namespace vessora
