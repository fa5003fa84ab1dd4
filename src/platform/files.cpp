#include "platform/files.h"

namespace vessora {

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)close();  // a file given up: its last error has no one to go to
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = invalid;
  }
  return *this;
}

File::~File() { (void)close(); }

}  // namespace vessora
