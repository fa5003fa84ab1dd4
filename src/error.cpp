#include "error.h"

#include <cstring>

namespace vessora {

Error Error::wrap(const std::string& prefix, const Error& cause) {
  Error e(prefix + cause.message());
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

std::string sysError(int err) {
  char buf[256];
#if defined(_WIN32)
  strerror_s(buf, sizeof buf, err);
  return buf;
#else
  // GNU strerror_r may return a static string instead of filling buf.
  auto r = strerror_r(err, buf, sizeof buf);
  if constexpr (std::is_same_v<decltype(r), char*>) return r;
  else return buf;
#endif
}

}  // namespace vessora
