// The overrides of how the system asks to draw, the high-contrast scheme the tour shows,
// and the reading of an XSETTINGS property (its format is the same on every system).
#include "platform/look.h"

#include <cstring>

#include "platform/platform.h"

namespace vessora::plat {

bool systemReducedMotion();
std::optional<Contrast> systemHighContrast();

namespace {
// "1" or "0" from the environment; -1 when unset or anything else.
int flag(const char* name) {
  std::string v = getEnv(name);
  return v == "1" ? 1 : v == "0" ? 0 : -1;
}
}  // namespace

bool reducedMotion() {
  int f = flag("VESSORA_REDUCED_MOTION");
  return f >= 0 ? f == 1 : systemReducedMotion();
}

std::optional<Contrast> highContrast() {
  int f = flag("VESSORA_HIGH_CONTRAST");
  if (f == 0) return std::nullopt;
  auto c = systemHighContrast();
  if (f == 1 && !c) return blackScheme();
  return c;
}

Contrast blackScheme() {
  return {.window = 0x000000, .text = 0xFFFFFF, .face = 0x000000, .faceText = 0xFFFFFF, .highlight = 0x1AEBFF,
          .highlightText = 0x000000, .gray = 0x3FF23F};
}

int xsettingsAnimations(const std::string& b) {
  // A byte order, three pad bytes, a serial, the count; then each setting: its type, a pad,
  // the name's length (16 bits), the name padded to four, a serial, and its value.
  if (b.size() < 12) return -1;
  bool big = b[0] != 0;
  auto u16 = [&](size_t at) -> uint32_t {
    auto c = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return big ? c(0) << 8 | c(1) : c(1) << 8 | c(0);
  };
  auto u32 = [&](size_t at) -> uint32_t { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
  auto pad = [](size_t n) { return (n + 3) / 4 * 4; };
  uint32_t n = u32(8);
  size_t at = 12;
  for (uint32_t i = 0; i < n && at + 4 <= b.size(); i++) {
    int type = static_cast<unsigned char>(b[at]);
    size_t len = u16(at + 2);
    if (at + 4 + pad(len) + 4 > b.size()) return -1;
    std::string name = b.substr(at + 4, len);
    at += 4 + pad(len) + 4;
    size_t size = type == 0 ? 4 : type == 2 ? 8 : type == 1 && at + 4 <= b.size() ? 4 + pad(u32(at)) : 0;
    if (size == 0 || at + size > b.size()) return -1;
    if (type == 0 && name == "Net/EnableAnimations") return u32(at) != 0 ? 1 : 0;
    at += size;
  }
  return -1;
}

}  // namespace vessora::plat
