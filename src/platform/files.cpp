/*
 * Holds the parts of File, FileLock and the path checks that are the same on every system. A move
 * hands the handle over and leaves the source invalid, so one object closes or releases it; the
 * paths this process has locked are kept in one set behind a mutex.
 */
#include "core/paths.h"
#include "platform/files.h"

#include <filesystem>
#include <mutex>
#include <set>

namespace vessora {

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    (void)close();  // a file given up: its last error has no one to go to
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = invalid;
  }
  return *this;
}

File::~File() { (void)close(); }

namespace {
std::mutex heldMu;
std::set<std::string> heldPaths;
}  // namespace

bool FileLock::heldHere(const std::string& path) {
  std::lock_guard l(heldMu);
  return heldPaths.contains(path);
}

void FileLock::markHeld(const std::string& path, bool on) {
  std::lock_guard l(heldMu);
  if (on) heldPaths.insert(path);
  else heldPaths.erase(path);
}

FileLock::FileLock(FileLock&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) {
  o.h_ = File::invalid;
  // held() goes by the path, and a moved-from string need not be empty.
  o.path_.clear();
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    h_ = o.h_;
    path_ = std::move(o.path_);
    o.h_ = File::invalid;
    o.path_.clear();
  }
  return *this;
}

FileLock::~FileLock() { release(); }

bool isDir(const std::string& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(pathOf(p), ec);
}

bool fileExists(const std::string& p) {
  std::error_code ec;
  // Links are followed, so a dangling one gives false; a pipe or device counts as a file.
  auto st = std::filesystem::status(pathOf(p), ec);
  return !p.empty() && !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

}  // namespace vessora
