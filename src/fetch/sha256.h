// SHA-256, for checking that sources are the ones a port pinned (no crypto library is
// linked on every system, and this is all that is needed of one).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vessora {

class Sha256 {
 public:
  Sha256();
  void add(std::string_view data);
  std::string hex();  // ends the digest: lower-case hexadecimal

  // Forces the portable block routine even where the processor's SHA instructions are
  // there, so that tests can check both; process-wide.
  static void portable(bool on);
  // Whether the processor's SHA instructions are used (when not forced off).
  static bool accelerated();

 private:
  std::array<uint32_t, 8> h_;
  unsigned char buf_[64];
  size_t used_ = 0;
  uint64_t bytes_ = 0;
};

std::string sha256(std::string_view data);

}  // namespace vessora
