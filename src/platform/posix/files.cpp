// Files on POSIX systems.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/paths.h"
#include "platform/files.h"

namespace vessora {

// Shared open for create, createNew and append. It adds O_CLOEXEC to the caller's flags, so that
// no program the installer starts inherits the descriptor.
static Result<File> openWith(const std::string& path, int flags, unsigned mode) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return fail("open " + path + ": " + sysError(errno), errno);
  return File(fd, path);
}

// Write-only, and a file already there is emptied at the open. A link at path is followed, unlike
// in createNew.
Result<File> File::create(const std::string& path, unsigned mode) {
  return openWith(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

// O_EXCL makes the open fail when the name is taken, even by a dangling link, so the caller knows
// that it made the file. Opened for reading as well, so that the content can be read back after
// rewind().
Result<File> File::createNew(const std::string& path, unsigned mode) {
  return openWith(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

static FileId idOf(const struct stat& st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// Asks the descriptor, not the name: the answer stays the same when the path is renamed or
// replaced meanwhile.
FileId File::id() const {
  struct stat st{};
  return ::fstat(h_, &st) == 0 ? idOf(st) : FileId{};
}

// lstat, so a link yields its own identity and not its target's; it then differs from the
// File::id() of the file behind it.
FileId fileIdAt(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? idOf(st) : FileId{};
}

// A folder that can't be examined counts as false. An owner other than this user or root counts as
// a writer whatever the mode says. Group write matters only for a group other than the effective
// one: 0775 with our own group gives false, 0777 gives true.
bool othersMayWrite(const std::string& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return true;
  return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid());
}

Result<File> File::openRead(const std::string& path) {
  // O_NOFOLLOW refuses a link as the last part of the path. O_NONBLOCK keeps the open from waiting
  // for a writer when the name is a FIFO; once fstat has shown a regular file, the F_SETFL below
  // clears it again.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + sysError(errno), errno);
  File f(fd, path);
  struct stat st{};
  // ELOOP is also what open gives for a link, so callers can test one code for everything that is
  // not a plain file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("open " + path + ": not a regular file", ELOOP);
  ::fcntl(fd, F_SETFL, O_RDONLY);
  return f;
}

// One read, repeated only when a signal interrupts it. It may give fewer bytes than n; 0 means the
// end of the file.
Result<size_t> File::read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(h_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return fail("read " + path_ + ": " + sysError(errno), errno);
  }
}

Result<File> File::append(const std::string& path, unsigned mode) {
  return openWith(path, O_WRONLY | O_CREAT | O_APPEND, mode);
}

// Like append, but only for a regular file, though a link to one is followed. Without O_NONBLOCK,
// opening a FIFO that has no reader would hang here.
Result<File> File::appendRegular(const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return fail("open " + path + ": " + sysError(errno), errno);
  File f(fd, path);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("open " + path + ": not a regular file");
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  return f;
}

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

// The size is checked twice: by fstat before reading, and by the bytes really read, since the file
// may grow or, as under /proc, report a size of 0.
Result<std::string> readSmallFile(const std::string& path, size_t max) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + sysError(errno), errno);
  File owner(fd, path);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > max)
    return fail(path + " holds " + std::to_string(st.st_size) + " bytes, more than " + std::to_string(max));
  // Room for what the file holds now (and a byte to see it grow), not for max: a large
  // max costs nothing for a small file.
  std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  for (;;) {
    // A full buffer means that there may be more. It doubles up to max + 1 bytes, and that extra
    // byte is what proves the file too large. With a reported size of 0 and a max of 64 it grows
    // 1, 2, 4 and so on to 64, then 65; filling all 65 ends the loop and fails below.
    if (got == data.size()) {
      if (data.size() > max) break;
      data.resize(std::min(max + 1, data.size() * 2));
    }
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read " + path + ": " + sysError(errno), errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > max) return fail(path + " grew past " + std::to_string(max) + " bytes");
  data.resize(got);
  return data;
}

// Does nothing without a lock, so it can be called twice. The path is unmarked before it is
// cleared, or heldHere would go on reporting it.
void FileLock::release() {
  if (h_ == File::invalid) return;
  markHeld(path_, false);
  ::close(h_);  // the lock goes with the descriptor
  h_ = File::invalid;
  path_.clear();
}

// busy tells a lock held by someone, this process included, from other failures: it is true only
// in those cases, and the result is an error in both. The lock file is created when missing, and
// release() leaves it in place.
Result<FileLock> FileLock::take(const std::string& path, bool& busy) {
  busy = false;
  if (heldHere(path)) {
    busy = true;
    return fail(path + " is locked by this installer");
  }
  // Never through a link: a dangling one would make its target wherever it points.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    // A folder gives EISDIR, and some special files ENXIO. Both are reported as ELOOP, the code
    // used below for a name that is no regular file; the message keeps the system's own reason.
    int e = errno == EISDIR || errno == ENXIO ? ELOOP : errno;
    return fail("open " + path + ": " + sysError(errno), e);
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path + " is not a regular file", ELOOP);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may change errno.
    int e = errno;
    ::close(fd);
    busy = e == EWOULDBLOCK;
    return fail("lock " + path + ": " + sysError(e), e);
  }
  FileLock lk;
  lk.h_ = fd;
  lk.path_ = path;
  markHeld(path, true);
  return lk;
}

// flock also conflicts between two descriptors of one process, so our own lock must be ruled out
// first or it would look like another's. A file that can't be opened counts as not held.
bool FileLock::heldElsewhere(const std::string& path) {
  if (heldHere(path)) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared lock is enough to meet an exclusive one, and two processes probing at once don't
  // disturb each other. If it is granted, the close below gives it back.
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// mkostemps needs the six X directly before the suffix, whose length it is told, and writes the
// chosen name over them in t. An empty dir with prefix "a." and suffix ".part" gives
// "./aXXXXXX.part" with a dot after the a, and a length of 5. path is set only on success.
Result<File> File::temp(const std::string& dir, const std::string& prefix, const std::string& suffix, std::string& path) {
  std::string t = (dir.empty() ? std::string(".") : dir) + "/" + prefix + "XXXXXX" + suffix;
  int fd = ::mkostemps(t.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return fail("open " + t + ": " + sysError(errno), errno);
  path = t;
  return File(fd, t);
}

// write may take only part of the data, so the loop drops what was taken and goes on. A result of
// 0 is reported as a full disk, since trying again could loop forever.
Error File::write(std::string_view d) {
  while (!d.empty()) {
    ssize_t n = ::write(h_, d.data(), d.size());
    if (n < 0 && errno == EINTR) continue;
    int err = n < 0 ? errno : ENOSPC;
    if (n <= 0) return Error("write " + path_ + ": " + sysError(err), err);
    d.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// ftruncate leaves the file position where it was; without the seek, the next write would leave a
// gap of zeros before it.
Error File::truncate() {
  if (::ftruncate(h_, 0) != 0 || ::lseek(h_, 0, SEEK_SET) != 0)
    return Error("truncate " + path_ + ": " + sysError(errno), errno);
  return {};
}

Error File::rewind() {
  if (::lseek(h_, 0, SEEK_SET) != 0) return Error("seek " + path_ + ": " + sysError(errno), errno);
  return {};
}

Error File::setMode(unsigned mode) {
  if (::fchmod(h_, mode) != 0) return Error("chmod " + path_ + ": " + sysError(errno), errno);
  return {};
}

// copyWhole calls this before close and rename, so that the final name doesn't appear before its
// content is on the disk.
Error File::sync() {
  if (::fsync(h_) != 0) return Error("sync " + path_ + ": " + sysError(errno));
  return {};
}

Error File::close() {
  if (h_ == invalid) return {};
  int r = ::close(h_);
  // Cleared even when close failed: the number may already belong to another file, and a second
  // close would hit that one.
  h_ = invalid;
  if (r != 0) return Error("close " + path_ + ": " + sysError(errno), errno);
  return {};
}

Error setMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) return Error("chmod " + path + ": " + sysError(errno), errno);
  return {};
}

// rename replaces an existing target in one step, but works only within one file system. Temporary
// files therefore belong in the target's folder, as copyWhole does it.
Error replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return Error("rename " + from + " " + to + ": " + sysError(errno), errno);
  return {};
}

// The result is dropped: a file that is already gone is no error here, and a failure goes
// unreported.
void removeFile(const std::string& path) { ::unlink(path.c_str()); }

Error touchFile(const std::string& path) {
  // The first entry is the access time, left alone; the second is the modification time, set to
  // now. The flag below touches a link itself, not its target.
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return Error("touch " + path + ": " + sysError(errno), errno);
  return {};
}

// EEXIST counts as success even when the name is a file; makeFolders checks for that at its end.
Error makeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return {};
  return Error("mkdir " + path + ": " + sysError(errno), errno);
}

Error makeFolders(const std::string& path) {
  // From the nearest existing folder down, one mkdir a level: each gets 0755 less the umask.
  std::vector<std::string> missing;
  struct stat st;
  // Collects from the deepest level up, and the loop below creates in reverse. For /a/b/c with
  // only /a there, missing holds /a/b/c and /a/b, and /a/b is made first. The test on up ends the
  // climb where dirName no longer shortens the path.
  for (std::string p = path; !p.empty() && ::stat(p.c_str(), &st) != 0;) {
    missing.push_back(p);
    std::string up = dirName(p);
    if (up == p) break;
    p = up;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (Error e = makeDir(*it)) return e;
  // Catches a file in the folder's place, which makeDir lets pass, and an empty path.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error("mkdir " + path + ": " + sysError(ENOTDIR), ENOTDIR);
  return {};
}

std::tm localTime(std::time_t t) {
  std::tm lt{};
  localtime_r(&t, &lt);
  return lt;
}

// Seconds east of UTC at the moment t, so summer time is included: 7200 for two hours ahead.
long utcOffset(std::time_t t) { return localTime(t).tm_gmtoff; }

// lstat, so a link is reported as a link, with its own size and time. Nothing at path gives a
// default PathFacts.
PathFacts factsAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  PathFacts f;
  f.kind = S_ISLNK(st.st_mode)   ? PathFacts::link
           : S_ISDIR(st.st_mode) ? PathFacts::folder
           : S_ISREG(st.st_mode) ? PathFacts::file
                                 : PathFacts::other;
  f.size = static_cast<unsigned long long>(st.st_size);
  // Nanoseconds since 1970: 5 s and 20 ns become 5000000020.
  f.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return f;
}

}  // namespace vessora
