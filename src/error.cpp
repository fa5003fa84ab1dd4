/*
 * Prefixes a cause's message and keeps a copy of that cause.
 */
#include "error.h"

namespace vessora {

Error Error::wrap(const std::string& prefix, const Error& cause) {
  Error e(prefix + cause.message());
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

}  // namespace vessora
