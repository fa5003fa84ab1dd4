#include "platform/files.h"

namespace vessora {

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = invalid;
  }
  return *this;
}

File::~File() { close(); }

}  // namespace vessora
