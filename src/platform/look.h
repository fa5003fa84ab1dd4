// How the user asked the system to draw: without motion, and in high contrast with the
// system's own colours. Read when the window opens; VESSORA_REDUCED_MOTION and
// VESSORA_HIGH_CONTRAST (1 or 0) override what the system says.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vessora::plat {

// The system's colours in high contrast, 0xRRGGBB each.
struct Contrast {
  uint32_t window = 0, text = 0, face = 0, faceText = 0, highlight = 0, highlightText = 0, gray = 0;
  bool operator==(const Contrast&) const = default;
};

// Animations are off: GNOME's enable-animations as its settings daemon publishes it in
// XSETTINGS (Net/EnableAnimations), Windows' client-area animation setting.
bool reducedMotion();
// The system's high-contrast colours while high contrast is on (Windows); nothing elsewhere.
// VESSORA_HIGH_CONTRAST=1 forces it: the system's colours where it has them, else blackScheme.
std::optional<Contrast> highContrast();
// Windows' "High Contrast Black" scheme: the tour's and the forced colours.
Contrast blackScheme();

// Net/EnableAnimations in an XSETTINGS property's bytes: 1 or 0, or -1 when it is not there.
int xsettingsAnimations(const std::string& bytes);

}  // namespace vessora::plat
