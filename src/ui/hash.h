// FNV-1a over a model's fields: enough to tell one picture's inputs from the next.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vessora {

struct Hasher {
  uint64_t h = 1469598103934665603ull;
  Hasher& add(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // The length goes in after the bytes, so "ab" then "c" hashes differently from "a" then "bc".
    return add(static_cast<uint64_t>(s.size()));
  }
  Hasher& add(const std::string& s) { return add(std::string_view(s)); }
  // Without this overload a literal would be ambiguous between std::string_view and std::string.
  Hasher& add(const char* s) { return add(std::string_view(s)); }
  template <class I>
    requires std::is_integral_v<I>
  Hasher& add(I i) {
    // Widened to eight bytes, so equal values hash alike whatever their integer type.
    auto v = static_cast<uint64_t>(i);
    for (int b = 0; b < 8; b++) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
    return *this;
  }
  Hasher& add(double v) {
    uint64_t u;
    // Hashes the bit pattern, so 0.0 and -0.0 differ.
    std::memcpy(&u, &v, sizeof u);
    return add(u);
  }
  template <class T>
  Hasher& add(const std::vector<T>& v) {
    for (auto& e : v) add(e);
    return add(static_cast<uint64_t>(v.size()));
  }
};

}  // namespace vessora
