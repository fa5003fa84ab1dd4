// Errors as values: a message with the cause it wraps and the system's error number, and
// the Result type every fallible function returns.
#pragma once
#include <expected>
#include <memory>
#include <string>

namespace vessora {

// An error is a message that may wrap the error that caused it, so that
// "downloading x: <cause>" keeps the cause reachable. A default Error means "no error".
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string msg) : msg_(std::move(msg)), set_(true) {}
  // sys: the system's error number (an errno value on every system) the failure came from.
  Error(std::string msg, int sys) : msg_(std::move(msg)), sys_(sys), set_(true) {}
  // Wraps cause: the message is prefix + cause's message.
  static Error wrap(const std::string& prefix, const Error& cause);

  explicit operator bool() const { return set_; }
  const std::string& message() const { return msg_; }
  const Error* cause() const { return cause_.get(); }
  // The system's error number of this error or the nearest cause that has one; 0: none.
  int sys() const;

 private:
  std::string msg_;
  std::shared_ptr<const Error> cause_;
  int sys_ = 0;
  bool set_ = false;
};

// A value or the error that kept it from being made; like Error, not to be dropped unseen.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

inline std::unexpected<Error> fail(std::string msg) { return std::unexpected(Error(std::move(msg))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail(std::string msg, int sys) { return std::unexpected(Error(std::move(msg), sys)); }

// Text of errno as the C library words it.
std::string sysError(int err);

}  // namespace vessora
