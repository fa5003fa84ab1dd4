#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include "error.h"

namespace vessora {

// An open file for writing, closed when the object goes.
class File {
 public:
  File() = default;
  File(File&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = invalid; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  ~File();

  // Created or truncated, write-only; mode is applied as the system's creation mode.
  static Result<File> create(const std::string& path, unsigned mode);
  // Opened for appending (created if missing).
  static Result<File> append(const std::string& path, unsigned mode);
  // A new file dir/prefix<random>suffix; its path goes to path.
  static Result<File> temp(const std::string& dir, const std::string& prefix, const std::string& suffix,
                           std::string& path);

  bool isOpen() const { return h_ != invalid; }
  // Writes all of data in as few calls as the system allows (one for a log line).
  Error write(std::string_view data);
  Error sync();
  Error close();

 #ifdef _WIN32
  using Handle = void*;
  static inline Handle const invalid = reinterpret_cast<Handle>(-1);
#else
  using Handle = int;
  static constexpr Handle invalid = -1;
#endif
  // Takes ownership of an open handle.
  File(Handle h, std::string path) : h_(h), path_(std::move(path)) {}

 private:
  Handle h_ = invalid;
  std::string path_;
};

Error setMode(const std::string& path, unsigned mode);   // nothing on Windows
Error replaceFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
Error makeDir(const std::string& path);                   // one level, mode 0755; an existing folder is fine
std::tm localTime(std::time_t t);
long utcOffset(std::time_t t);  // seconds east of UTC at t

}  // namespace vessora
