// Files on Windows: wide names, long paths, the system's errors as errno values.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>

#include "core/paths.h"
#include "platform/files.h"
#include "platform/windows/win.h"

namespace vessora {

using win::u16;

// The errno value of the Windows errors a caller tells apart (a full drive, a long path,
// a file or folder in the way).
static int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    // A missing parent folder comes out as ENOTDIR, which leaves ENOENT for a path whose last name
    // alone is missing.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    // Zero means no code to tell apart; the Windows text still reaches the caller through sysFail.
    default: return 0;
  }
}

static Error sysFail(const std::string& what, DWORD code) { return Error(what + ": " + win::errorText(code), errnoOf(code)); }

static Result<File> openWith(const std::string& path, DWORD access, DWORD disposition, DWORD share) {
  HANDLE h = CreateFileW(u16(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysFail("open " + path, GetLastError()));
  return File(h, path);
}

// Others may read (the archive reader opens the download by name) and delete.
Result<File> File::create(const std::string& path, unsigned) {
  // An existing file is emptied. Write sharing is not granted, so a second writer cannot open the
  // file while this handle is open.
  return openWith(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ | FILE_SHARE_DELETE);
}

// Others may read (the self-test of a downloaded installer runs it) and delete.
Result<File> File::createNew(const std::string& path, unsigned) {
  // CREATE_NEW makes the check and the creation one step: a taken name fails with EEXIST. A link
  // at that name counts as taken instead of being followed. Read access lets the same handle read
  // back what it wrote.
  HANDLE h = CreateFileW(u16(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysFail("open " + path, GetLastError()));
  return File(h, path);
}

// The volume's serial number and the 64-bit file index identify the file and not its name, so two
// hard links give the same pair. An index of high 1 and low 5 becomes 4294967301. A failed query
// gives an empty id.
static FileId idOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return {};
  return {info.dwVolumeSerialNumber,
          (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

FileId File::id() const { return idOf(h_); }

// A link is described itself, not its target, and the backup flag lets a folder be opened as well.
// A path that cannot be opened gives an empty id.
FileId fileIdAt(const std::string& path) {
  // No access asked: even a file another process holds open for writing can be looked at.
  HANDLE h = CreateFileW(u16(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  FileId id = idOf(h);
  CloseHandle(h);
  return id;
}

// The answer is fixed on Windows; the path is not looked at.
bool othersMayWrite(const std::string&) { return false; }

Result<File> File::openRead(const std::string& path) {
  // A link is opened as itself, so the attribute test below can see it and refuse it. Following it
  // would show only the target's attributes.
  HANDLE h = CreateFileW(u16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysFail("open " + path, GetLastError()));
  File f(h, path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    return fail("open " + path + ": not a regular file", ELOOP);
  return f;
}

Result<size_t> File::read(char* buf, size_t n) {
  DWORD got = 0;
  // The length must fit a DWORD, so one call reads at most 1 GiB. It may also return less than
  // asked, and 0 is the end of the file; a caller who wants everything has to loop.
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!ReadFile(h_, buf, want, &got, nullptr)) return fail(sysFail("read " + path_, GetLastError()));
  return static_cast<size_t>(got);
}

// Appends are whole writes at the end: two installers may keep the same log open.
Result<File> File::append(const std::string& path, unsigned) {
  // With append access and no general write access, the system puts each write at the current end
  // wherever the file pointer stands. Asking for GENERIC_WRITE instead would let two installers
  // overwrite each other's lines.
  return openWith(path, FILE_APPEND_DATA, OPEN_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

Result<File> File::appendRegular(const std::string& path, unsigned mode) {
  auto f = append(path, mode);
  // The opened handle is tested, not the path, so the answer is about the very file that will be
  // written. Devices such as NUL and pipes are turned away.
  if (f && GetFileType(f->h_) != FILE_TYPE_DISK) return fail("open " + path + ": not a regular file");
  return f;
}

std::FILE* openForReading(const std::string& path) { return _wfopen(pathOf(path).c_str(), L"rb"); }

Result<std::string> readSmallFile(const std::string& path, size_t max) {
  HANDLE h = CreateFileW(u16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysFail("open " + path, GetLastError()));
  File owner(h, path);
  LARGE_INTEGER size{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) return fail(path + " is not a regular file");
  // Checked before any memory is taken, so a huge file costs nothing but this message.
  if (static_cast<unsigned long long>(size.QuadPart) > max)
    return fail(path + " holds " + std::to_string(size.QuadPart) + " bytes, more than " + std::to_string(max));
  // Room for what the file holds now (and a byte to see it grow), not for max.
  std::string data(static_cast<size_t>(size.QuadPart) + 1, '\0');
  size_t got = 0;
  // Reads until the end or one byte past max. With max 100 and a file of 10 bytes the buffer
  // starts at 11, and a read of 0 ends the loop. If the file keeps growing, the buffer goes 22,
  // 44, 88, 101; once 101 bytes are in, the loop stops and the test after it refuses the file.
  // Exactly 100 bytes still pass.
  for (;;) {
    if (got == data.size()) {
      if (data.size() > max) break;
      data.resize(std::min(max + 1, data.size() * 2));
    }
    DWORD n = 0;
    if (!ReadFile(h, data.data() + got, static_cast<DWORD>(data.size() - got), &n, nullptr))
      return fail(sysFail("read " + path, GetLastError()));
    if (n == 0) break;
    got += n;
  }
  if (got > max) return fail(path + " grew past " + std::to_string(max) + " bytes");
  data.resize(got);
  return data;
}

void FileLock::release() {
  // An empty lock returns at once, so release may be called twice.
  if (h_ == File::invalid) return;
  markHeld(path_, false);
  CloseHandle(h_);  // the lock goes with the handle
  h_ = File::invalid;
  path_.clear();
}

// Locks the single byte at offset 0, the place the zeroed OVERLAPPED names. The file may be empty,
// since a lock can lie past its end. A lock that cannot be had fails at once instead of waiting.
// There is no unlock call: closing the handle ends it.
static bool lockByte(HANDLE h, bool exclusive) {
  OVERLAPPED ov{};
  return LockFileEx(h, (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov);
}

// busy becomes true when the lock is held, by this process or another one; every other failure
// leaves it false, so a caller can tell waiting from giving up. The file is created if it is
// missing and is not deleted afterwards.
Result<FileLock> FileLock::take(const std::string& path, bool& busy) {
  busy = false;
  if (heldHere(path)) {
    busy = true;
    return fail(path + " is locked by this installer");
  }
  // The link itself is opened, never its target: a dangling one would make that target.
  HANDLE h = CreateFileW(u16(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Saved before the attribute query below can replace it.
    DWORD e = GetLastError();
    // A folder cannot be opened this way and fails with a general error, so the attributes are
    // asked in order to name the real cause.
    DWORD a = GetFileAttributesW(u16(path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      return fail(path + " is not a regular file", ELOOP);
    return fail(sysFail("open " + path, e));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(h);
    return fail(path + " is not a regular file", ELOOP);
  }
  if (!lockByte(h, true)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    // Only this code means that someone else has the byte; a file system that cannot lock, for
    // instance, fails differently.
    busy = e == ERROR_LOCK_VIOLATION;
    return fail(sysFail("lock " + path, e));
  }
  FileLock lk;
  lk.h_ = h;
  lk.path_ = path;
  // Marked only once the lock is really held, so a failed take leaves no trace in this process's
  // record.
  markHeld(path, true);
  return lk;
}

bool FileLock::heldElsewhere(const std::string& path) {
  // A second handle in this process would be refused by its own lock too, so the record is asked
  // first to keep that from counting as somewhere else.
  if (heldHere(path)) return false;
  HANDLE h = CreateFileW(u16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // A shared lock is enough to run into the exclusive one that take holds, and two processes
  // probing at once do not disturb each other. It goes away with the handle.
  bool held = !lockByte(h, false) && GetLastError() == ERROR_LOCK_VIOLATION;
  CloseHandle(h);
  return held;
}

// Picks a random number for the name and lets CREATE_NEW claim it: a taken name leads to another
// number, up to 100 tries, and any other error ends the search. An empty dir means the current
// folder, so prefix a, number 7 and suffix .tmp give .\a7.tmp. path is set only on success.
Result<File> File::temp(const std::string& dir, const std::string& prefix, const std::string& suffix, std::string& path) {
  std::random_device rd;
  for (int i = 0; i < 100; i++) {
    std::string p = (dir.empty() ? std::string(".") : dir) + "\\" + prefix + std::to_string(rd()) + suffix;
    HANDLE h = CreateFileW(u16(p).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      path = p;
      return File(h, p);
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return fail("open " + p + ": " + win::errorText(GetLastError()));
  }
  return fail("open " + dir + ": no unused temporary name");
}

Error File::write(std::string_view d) {
  while (!d.empty()) {
    DWORD n = 0;
    // WriteFile takes a DWORD length, so big data goes in pieces of at most 1 GiB: 2.5 GiB takes
    // at least three calls. The loop advances by what was written, not by what was asked.
    DWORD want = d.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(d.size());
    if (!WriteFile(h_, d.data(), want, &n, nullptr) || n == 0)
      return sysFail("write " + path_, GetLastError());
    d.remove_prefix(n);
  }
  return {};
}

Error File::truncate() {
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the file pointer, so the pointer goes to the start first. The next
  // ordinary write then begins at 0.
  if (!SetFilePointerEx(h_, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h_)) return sysFail("truncate " + path_, GetLastError());
  return {};
}

Error File::rewind() {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h_, zero, nullptr, FILE_BEGIN)) return sysFail("seek " + path_, GetLastError());
  return {};
}

// Mode bits are not applied on Windows; this and the free setMode below succeed without touching
// the file.
Error File::setMode(unsigned) { return {}; }

Error File::sync() {
  // This error has its text but no errno value, unlike those made by sysFail.
  if (!FlushFileBuffers(h_)) return Error("sync " + path_ + ": " + win::errorText(GetLastError()));
  return {};
}

Error File::close() {
  if (h_ == invalid) return {};
  BOOL ok = CloseHandle(h_);
  // Forgotten even if closing failed, so the same handle value is not closed again later. A second
  // close succeeds and does nothing.
  h_ = invalid;
  if (!ok) return sysFail("close " + path_, GetLastError());
  return {};
}

Error setMode(const std::string&, unsigned) { return {}; }

Error replaceFile(const std::string& from, const std::string& to) {
  // An existing target is replaced, and the call returns only once the move is on disk. Both names
  // must be on one volume.
  if (!MoveFileExW(u16(from).c_str(), u16(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return sysFail("rename " + from + " " + to, GetLastError());
  return {};
}

// Failure is not reported, so a file that is already gone is no different from one just deleted.
void removeFile(const std::string& path) { DeleteFileW(u16(path).c_str()); }

Error touchFile(const std::string& path) {
  HANDLE h = CreateFileW(u16(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return sysFail("touch " + path, GetLastError());
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Only the last-write time changes; creation and access times are passed as null and stay. A
  // link is touched itself, not its target.
  bool ok = SetFileTime(h, nullptr, nullptr, &now);
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return sysFail("touch " + path, e);
  return {};
}

Error makeDir(const std::string& path) {
  // A name that already exists counts as done. One level is made, so the parent must be there.
  if (CreateDirectoryW(u16(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return sysFail("mkdir " + path, GetLastError());
}

Error makeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(pathOf(path), ec);
  std::error_code dirEc;
  // An error matters only if no folder stands at the path afterwards. The check has its own error
  // code, so the message from creating is kept.
  if (ec && !std::filesystem::is_directory(pathOf(path), dirEc))
    return Error("mkdir " + path + ": " + ec.message(), ec.default_error_condition().value());
  return {};
}

std::tm localTime(std::time_t t) {
  std::tm lt{};
  localtime_s(&lt, &t);
  return lt;
}

long utcOffset(std::time_t t) {
  std::tm lt = localTime(t);
  // Reads the local clock as if it were UTC and takes the difference: one hour ahead gives t +
  // 3600 - t = 3600. East is positive, and summer time counts if it applied at t.
  return static_cast<long>(_mkgmtime(&lt) - t);
}

PathFacts factsAt(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(u16(path).c_str(), GetFileExInfoStandard, &a)) return {};
  PathFacts f;
  // The link test comes first because a link to a folder carries both attributes.
  f.kind = (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? PathFacts::link
           : (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? PathFacts::folder
                                                                : PathFacts::file;
  f.size = (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
  // A FILETIME in 100-nanosecond steps since 1601, not Unix seconds, so it should be compared only
  // with values from the same source.
  f.mtime = static_cast<long long>((static_cast<unsigned long long>(a.ftLastWriteTime.dwHighDateTime) << 32) |
                                   a.ftLastWriteTime.dwLowDateTime);
  return f;
}

}  // namespace vessora
