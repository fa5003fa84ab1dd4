#pragma once
#include <string>

#include "app.h"
#include "error.h"

namespace vessora {
// Opens the 900 x 580 window and runs the frame loop until Update ends it.
// Without a display the screenshot tour runs on SDL's dummy video driver.
Error runWindow(App& a, const std::string& title);
// Device pixels per design unit: VESSORA_SCALE when set, else what the window reports.
double scaleOverride();
}  // namespace vessora
