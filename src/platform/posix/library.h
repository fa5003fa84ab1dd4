// A system library loaded at run time: its functions bound by name, usable only when every
// one was found. The executable then starts where the library is missing, and uses the
// system's own version where it is there. The library stays loaded for the process.
#pragma once
#include <dlfcn.h>

namespace vessora::plat {

class Library {
 public:
  explicit Library(const char* soname) : h_(dlopen(soname, RTLD_LAZY | RTLD_LOCAL)), all_(h_ != nullptr) {}
  template <class F>
  void bind(F*& fn, const char* name) {
    fn = h_ ? reinterpret_cast<F*>(dlsym(h_, name)) : nullptr;
    all_ = all_ && fn;
  }
  bool complete() const { return all_; }

 private:
  void* h_;
  bool all_;
};

}  // namespace vessora::plat
