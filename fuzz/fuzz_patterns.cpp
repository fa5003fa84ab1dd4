// The manifest's patterns and the release list: a pattern matches in bounded time (the
// run's time-out catches a slow one), and a release link is empty or https://.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/session.h"
#include "core/glob.h"

using namespace vessora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\0');
  std::string a = in.substr(0, cut), b = cut == std::string::npos ? "" : in.substr(cut + 1);
  (void)globMatch(a, b);
  (void)globMatch(b, a);
  auto [tag, url] = newer(in, "v1.0.0");
  if (!url.empty() && !url.starts_with("https://")) std::abort();
  if (tag.empty() != url.empty() && !tag.empty()) std::abort();
  return 0;
}
