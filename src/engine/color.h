// A colour of the picture, 8 bits a channel, and the two ways the theme derives one.
#pragma once
#include <algorithm>
#include <cstdint>

namespace vessora {

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

inline Color rgb(uint32_t v) {
  return Color{static_cast<uint8_t>(v >> 16 & 0xFF), static_cast<uint8_t>(v >> 8 & 0xFF), static_cast<uint8_t>(v & 0xFF), 255};
}

inline Color lighten(Color c, int d) {
  auto ch = [d](uint8_t v) { return static_cast<uint8_t>(std::clamp(static_cast<int>(v) + d, 0, 255)); };
  return Color{ch(c.r), ch(c.g), ch(c.b), 255};
}

}  // namespace vessora
