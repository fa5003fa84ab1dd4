// Reduced motion and high contrast as Windows' settings say: client-area animations
// (SPI_GETCLIENTAREAANIMATION) and the high-contrast flag with the system's colours.
#include <windows.h>

#include "platform/look.h"

namespace vessora::plat {

bool systemReducedMotion() {
  BOOL on = TRUE;
  return SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &on, 0) && !on;
}

std::optional<Contrast> systemHighContrast() {
  HIGHCONTRASTW hc{};
  hc.cbSize = sizeof hc;
  if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) || !(hc.dwFlags & HCF_HIGHCONTRASTON)) return std::nullopt;
  auto rgb = [](int index) {
    COLORREF c = GetSysColor(index);
    return static_cast<uint32_t>(GetRValue(c)) << 16 | static_cast<uint32_t>(GetGValue(c)) << 8 | GetBValue(c);
  };
  return Contrast{.window = rgb(COLOR_WINDOW), .text = rgb(COLOR_WINDOWTEXT), .face = rgb(COLOR_BTNFACE),
                  .faceText = rgb(COLOR_BTNTEXT), .highlight = rgb(COLOR_HIGHLIGHT), .highlightText = rgb(COLOR_HIGHLIGHTTEXT),
                  .gray = rgb(COLOR_GRAYTEXT)};
}

}  // namespace vessora::plat
