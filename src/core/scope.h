// One scope guard: a clean-up that runs on every way out of a scope unless it is disarmed
// once the work succeeded.
#pragma once
#include <utility>

namespace vessora {

template <class F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) f_();
  }
  void disarm() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

template <class F>
ScopeGuard<F> scopeGuard(F f) {
  return ScopeGuard<F>(std::move(f));
}

}  // namespace vessora
