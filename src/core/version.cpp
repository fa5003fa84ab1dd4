// Release tags compared by their version numbers.
#include "core/version.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vessora {

namespace {

// Reads the leading dotted numbers and leaves what follows them in rest: "v1.10.0-rc1" gives 1,
// 10, 0 and "-rc1". A tag with no digit after its optional v gives no numbers, and rest holds it
// without the v.
std::vector<long long> numbersOf(const std::string& tag, std::string& rest) {
  std::vector<long long> n;
  size_t i = !tag.empty() && (tag[0] == 'v' || tag[0] == 'V') ? 1 : 0;
  while (i < tag.size() && std::isdigit(static_cast<unsigned char>(tag[i]))) {
    // Another digit is taken only while v is below 1000000000, so v cannot overflow; digits beyond
    // that stay in rest.
    long long v = 0;
    while (i < tag.size() && std::isdigit(static_cast<unsigned char>(tag[i])) && v < 1000000000) v = v * 10 + (tag[i++] - '0');
    n.push_back(v);
    if (i < tag.size() && tag[i] == '.') i++;
    else break;
  }
  rest = tag.substr(std::min(i, tag.size()));
  return n;
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
  std::string ra, rb;
  auto na = numbersOf(a, ra), nb = numbersOf(b, rb);
  if (na.empty() != nb.empty()) return na.empty() ? -1 : 1;
  for (size_t i = 0; i < std::max(na.size(), nb.size()); i++) {
    // A missing number counts as zero, so "1.2" and "1.2.0" compare equal.
    long long x = i < na.size() ? na[i] : 0, y = i < nb.size() ? nb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release ("-rc1") comes before the release itself.
  if (ra.empty() != rb.empty()) return ra.empty() ? 1 : -1;
  return ra.compare(rb) < 0 ? -1 : ra == rb ? 0 : 1;
}

bool plainVersion(const std::string& tag) {
  size_t i = !tag.empty() && (tag[0] == 'v' || tag[0] == 'V') ? 1 : 0;
  auto digit = [&](size_t k) { return k < tag.size() && std::isdigit(static_cast<unsigned char>(tag[k])); };
  if (tag.size() > 64 || !digit(i)) return false;
  while (digit(i) || (i < tag.size() && tag[i] == '.' && digit(i + 1))) i++;
  // The loop passes a dot only with a digit behind it: "1.2." and "1..2" stop at a dot and are
  // refused below.
  if (i == tag.size()) return true;
  if (tag[i] != '-' || i + 1 == tag.size()) return false;
  return std::all_of(tag.begin() + static_cast<long>(i) + 1, tag.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  });
}

}  // namespace vessora
