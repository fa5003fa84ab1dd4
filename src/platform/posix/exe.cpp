// The running executable on Linux and other Unix-like systems: its path from /proc, and
// its replacement by rename(), which leaves the running process its old file.
#include "platform/exe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/paths.h"
#include "platform/files.h"

namespace vessora::plat {

std::string exePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

FileId exeId() {
  // stat follows the link to the running image, even when its path now names another file.
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return {};
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

namespace {

// A whole copy of from at to, made beside it under a temporary name and renamed in, with
// from's permission bits.
Error copyWhole(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return Error("open " + from + ": " + sysError(errno), errno);
  struct stat st {};
  ::fstat(in, &st);
  std::string tmp;
  auto out = File::temp(dirName(to), baseName(to) + ".", ".part", tmp);
  if (!out) {
    ::close(in);
    return out.error();
  }
  char buf[1 << 16];
  Error e;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      e = Error("read " + from + ": " + sysError(errno), errno);
      break;
    }
    if (n == 0) break;
    if ((e = out->write(std::string_view(buf, static_cast<size_t>(n))))) break;
  }
  ::close(in);
  if (!e) e = out->sync();
  if (!e) e = out->close();
  if (!e) e = setMode(tmp, st.st_mode & 07777);
  if (!e) e = replaceFile(tmp, to);
  if (e) removeFile(tmp);
  return e;
}

}  // namespace

Error swapExecutable(const std::string& exe, const std::string& next, const std::string& keepAs) {
  if (!keepAs.empty())
    if (Error e = copyWhole(exe, keepAs)) return Error::wrap("keeping " + exe + ": ", e);
  // One rename: the path names the old file or the new one, never a part of either.
  if (std::rename(next.c_str(), exe.c_str()) != 0) {
    int err = errno;
    return Error("rename " + next + " " + exe + ": " + sysError(err), err);
  }
  // The folder's entry on the disk too, before the new file is started.
  int dir = ::open(dirName(exe).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Signer signerOf(const std::string&) { return {}; }

}  // namespace vessora::plat
