#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"

namespace vessora {

static Result<File> openWith(const std::string& path, int flags, unsigned mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return fail("open " + path + ": " + sysError(errno));
  return File(fd, path);
}

Result<File> File::create(const std::string& path, unsigned mode) {
  return openWith(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

Result<File> File::append(const std::string& path, unsigned mode) {
  return openWith(path, O_WRONLY | O_CREAT | O_APPEND, mode);
}

Result<File> File::temp(const std::string& dir, const std::string& prefix, const std::string& suffix, std::string& path) {
  std::string t = (dir.empty() ? std::string(".") : dir) + "/" + prefix + "XXXXXX" + suffix;
  int fd = ::mkostemps(t.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return fail("open " + t + ": " + sysError(errno));
  path = t;
  return File(fd, t);
}

Error File::write(std::string_view d) {
  while (!d.empty()) {
    ssize_t n = ::write(h_, d.data(), d.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("write " + path_ + ": " + sysError(n < 0 ? errno : ENOSPC));
    d.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Error File::sync() {
  if (::fsync(h_) != 0) return Error("sync " + path_ + ": " + sysError(errno));
  return {};
}

Error File::close() {
  if (h_ == invalid) return {};
  int r = ::close(h_);
  h_ = invalid;
  if (r != 0) return Error("close " + path_ + ": " + sysError(errno));
  return {};
}

Error setMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) return Error("chmod " + path + ": " + sysError(errno));
  return {};
}

Error replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Error("rename " + from + " " + to + ": " + sysError(errno));
  return {};
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

Error makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return {};
  return Error("mkdir " + path + ": " + sysError(errno));
}

std::tm localTime(std::time_t t) {
  std::tm lt{};
  localtime_r(&t, &lt);
  return lt;
}

long utcOffset(std::time_t t) { return localTime(t).tm_gmtoff; }

}  // namespace vessora
