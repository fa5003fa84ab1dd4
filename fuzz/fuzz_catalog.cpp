// A message catalog from anywhere: the reader refuses it or reads only what lies inside
// it, every text it hands out is UTF-8, a plural form is one of the entry's forms, and
// filling a translation's placeholders never reads past the arguments.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "text/i18n.h"

using namespace vessora;

namespace {

bool utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || i + n >= s.size() + (n == 0)) return false;
    for (size_t k = 1; k <= n; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The input as a plural rule too: an error or a value, for any n.
  for (unsigned long long n : {0ull, 1ull, 2ull, 5ull, 11ull, 21ull, 1000ull}) (void)evalPlural(in.substr(0, 200), n);
  auto c = Catalog::parse(in);
  if (!c) return 0;
  check(c->pluralCount() >= 1 && c->pluralCount() <= 6);
  for (auto& [id, str] : c->entries()) {
    check(id.size() + str.size() <= size);
    check(utf8(str));
    for (unsigned long long n : {0ull, 1ull, 3ull, 22ull}) {
      check(c->pluralIndex(n) < c->pluralCount());
      std::string_view form = c->plural(id, n);
      check(form.empty() || str.find(form) != std::string::npos);
    }
  }
  // Filling each translation: the translation filled, or the id when its braces do not fit.
  for (auto& [id, str] : c->entries()) {
    std::string_view first(str.data(), std::min(str.size(), str.find('\0')));
    std::string r = i18n::format(id, first, {"a", "1"});
    bool ok;
    std::string t = i18n::fill(first, {"a", "1"}, ok);
    check(ok ? r == t : r == i18n::fill(id, {"a", "1"}, ok));
  }
  return 0;
}
