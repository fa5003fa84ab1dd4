// Files without surprises: open files with one owner, small reads, replacing renames,
// modes, folders, and facts about a path read without following links.
#pragma once
#include <ctime>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vessora {

// Which file a path or an open file is, to tell whether a path still names the file that
// was checked: device and inode here, volume and file index on Windows. Zero: unknown.
struct FileId {
  unsigned long long volume = 0, index = 0;
  bool known() const { return volume != 0 || index != 0; }
  bool operator==(const FileId&) const = default;
};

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
  // A new file for reading and writing: anything at path, a link too, is refused (EEXIST).
  static Result<File> createNew(const std::string& path, unsigned mode);
  // Opened for appending (created if missing).
  static Result<File> append(const std::string& path, unsigned mode);
  // The same, but never waits to open (a pipe at the path) and takes only a regular file.
  static Result<File> appendRegular(const std::string& path, unsigned mode);
  // A new file dir/prefix<random>suffix; its path goes to path.
  // An existing regular file for reading; a link (on Windows any reparse point) at path is
  // refused, never followed.
  static Result<File> openRead(const std::string& path);
  static Result<File> temp(const std::string& dir, const std::string& prefix, const std::string& suffix,
                           std::string& path);

  bool isOpen() const { return h_ != invalid; }
  // Writes all of data in as few calls as the system allows (one for a log line).
  Error write(std::string_view data);
  // Up to n bytes into buf; 0 at the end.
  Result<size_t> read(char* buf, size_t n);
  Error sync();
  Error close();
  // Empties the file and writes from its start again.
  Error truncate();
  // Reads (and writes) from the start again.
  Error rewind();
  // The file's permission bits, set on the open file (nothing on Windows).
  Error setMode(unsigned mode);
  FileId id() const;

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

// An exclusive lock on a file, for one process at a time. The system holds it until the
// object goes or the process ends in any way, a crash included, so it never goes stale.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  ~FileLock();
  // Takes the lock on path (the file is made when missing). busy: another process holds it.
  // Anything but a regular file at path (a link, a folder) is refused with ELOOP as the
  // error's number; a folder that cannot be written gives EACCES, EPERM or EROFS.
  static Result<FileLock> take(const std::string& path, bool& busy);
  // Whether a process other than this one holds it now; false when that cannot be told.
  static bool heldElsewhere(const std::string& path);
  bool held() const { return !path_.empty(); }

 private:
  void release();
  // Locks of one file through two handles of this process would refuse each other (or,
  // on some systems, not): the paths this process holds are known here.
  static bool heldHere(const std::string& path);
  static void markHeld(const std::string& path, bool held);
  File::Handle h_ = File::invalid;
  std::string path_;
};

// The whole of a small regular file: refuses one larger than max bytes, and anything
// that is not a regular file (a pipe at the path would keep a reader waiting).
Result<std::string> readSmallFile(const std::string& path, size_t max);

// A C stream reading path (UTF-8 on every system), for libraries that read through one;
// nullptr when it cannot be opened.
std::FILE* openForReading(const std::string& path);

Error setMode(const std::string& path, unsigned mode);   // nothing on Windows
Error replaceFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path);
// Sets path's modification time to now; a link (on Windows a reparse point) gets its own,
// its target is never touched.
Error touchFile(const std::string& path);
Error makeDir(const std::string& path);                   // one level, mode 0755; an existing folder is fine
Error makeFolders(const std::string& path);               // every missing level, mode 0755 (less the umask)
std::tm localTime(std::time_t t);
long utcOffset(std::time_t t);  // seconds east of UTC at t

// What stands at a path, never through a link: a link (on Windows any reparse point, a
// junction too) is told as one. mtime counts in the system's own unit, for comparing only.
struct PathFacts {
  enum Kind { none, file, folder, link, other };
  Kind kind = none;
  unsigned long long size = 0;
  long long mtime = 0;
};
PathFacts factsAt(const std::string& path);
// The file at path, never through a link (a link's own); unknown when nothing is there.
FileId fileIdAt(const std::string& path);
// Whether users other than this one and the administrator may change what folder dir
// holds: anyone may write it, a group other than the user's own may, or it is another
// user's. Always false on Windows, whose folders' rights are not read here.
bool othersMayWrite(const std::string& dir);
// A folder, or a file that is not one, following links (false for an empty path).
bool isDir(const std::string& p);
bool fileExists(const std::string& p);

}  // namespace vessora
