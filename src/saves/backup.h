// Backups of the player's kept files: dated zips in the installer's data folder, made
// before a build and before a restore, listed, pruned to the newest ten, and put back.
#pragma once
#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "core/error.h"

namespace vessora {

struct Backup {
  std::string path;              // the zip
  std::time_t time = 0;          // when it was made (from its name)
  size_t files = 0;              // kept files it holds
  unsigned long long bytes = 0;  // the zip's size
  bool operator==(const Backup&) const = default;
};

// <data folder>/<name>/backups; empty when the system names no data folder.
std::string backupFolder(const std::string& name);

// The kept files under dir, relative with '/' between elements, sorted: regular files
// only, reached through plain folders (a link is never followed, nor backed up).
std::vector<std::string> keptFiles(const std::string& dir, const std::vector<std::string>& keep);

struct Saved {
  std::string zip;  // empty: there was nothing to save
  size_t files = 0;
};

// Copies the kept files of dir into folder/<name>-<local time>.zip: written under a
// temporary name and renamed, each file streamed from the disk (stored as it is when it
// is compressed already). Then the oldest backups past limit go, never spare. Nothing
// kept: nothing is written.
Result<Saved> backUp(const std::string& dir, const std::vector<std::string>& keep, const std::string& folder,
                     const std::string& name, std::time_t now, size_t limit = 10, const std::string& spare = {});

// A backup's time as the saves screen shows it: "2025-03-14 18:02", local time.
std::string backupWhen(std::time_t t);

// The backups in folder, newest first.
std::vector<Backup> listBackups(const std::string& folder);

// Puts the files of a backup back into dir: only paths keep names, each reached through
// plain folders (made where missing), never written through a link nor over anything but
// a file; each is written whole beside its place and renamed into it. How many were.
Result<size_t> restoreBackup(const std::string& zip, const std::string& dir, const std::vector<std::string>& keep);

}  // namespace vessora
