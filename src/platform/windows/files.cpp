#include <windows.h>

#include <random>

#include "platform/files.h"
#include "platform/windows/win.h"

namespace vessora {

using win::u16;

static Result<File> openWith(const std::string& path, DWORD access, DWORD disposition, DWORD share) {
  HANDLE h = CreateFileW(u16(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open " + path + ": " + win::errorText(GetLastError()));
  return File(h, path);
}

// Others may read (the archive reader opens the download by name) and delete.
Result<File> File::create(const std::string& path, unsigned) {
  return openWith(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ | FILE_SHARE_DELETE);
}

// Appends are whole writes at the end: two installers may keep the same log open.
Result<File> File::append(const std::string& path, unsigned) {
  return openWith(path, FILE_APPEND_DATA, OPEN_ALWAYS, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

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
    DWORD want = d.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(d.size());
    if (!WriteFile(h_, d.data(), want, &n, nullptr) || n == 0)
      return Error("write " + path_ + ": " + win::errorText(GetLastError()));
    d.remove_prefix(n);
  }
  return {};
}

Error File::sync() {
  if (!FlushFileBuffers(h_)) return Error("sync " + path_ + ": " + win::errorText(GetLastError()));
  return {};
}

Error File::close() {
  if (h_ == invalid) return {};
  BOOL ok = CloseHandle(h_);
  h_ = invalid;
  if (!ok) return Error("close " + path_ + ": " + win::errorText(GetLastError()));
  return {};
}

Error setMode(const std::string&, unsigned) { return {}; }

Error replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(u16(from).c_str(), u16(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Error("rename " + from + " " + to + ": " + win::errorText(GetLastError()));
  return {};
}

void removeFile(const std::string& path) { DeleteFileW(u16(path).c_str()); }

Error makeDir(const std::string& path) {
  if (CreateDirectoryW(u16(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return {};
  return Error("mkdir " + path + ": " + win::errorText(GetLastError()));
}

std::tm localTime(std::time_t t) {
  std::tm lt{};
  localtime_s(&lt, &t);
  return lt;
}

long utcOffset(std::time_t t) {
  std::tm lt = localTime(t);
  return static_cast<long>(_mkgmtime(&lt) - t);
}

}  // namespace vessora
