/*
 * Wrapping copies the cause's text into the new message and keeps the cause, where sys() finds its
 * number.
 */
#include "error.h"

namespace vessora {

Error Error::wrap(const std::string& prefix, const Error& cause) {
  Error e(prefix + cause.message());
  e.cause_ = std::make_shared<const Error>(cause);
  return e;
}

int Error::sys() const {
  for (const Error* e = this; e; e = e->cause())
    if (e->sys_) return e->sys_;
  return 0;
}

}  // namespace vessora
