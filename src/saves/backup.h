// Backups of the player's kept files: dated zips in the installer's data folder, made
// before a build and before a restore, marked as the port's, listed, pruned to the newest
// ten, and put back.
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
// is compressed already) with its mode, its name kept byte for byte, and the zip marked
// as this port's backup. Then the oldest of this port's marked backups past limit go,
// never spare; nothing else in folder is touched. Nothing kept: nothing is written.
// cancel, when set, stops it (an error, nothing left behind).
Result<Saved> backUp(const std::string& dir, const std::vector<std::string>& keep, const std::string& folder,
                     const std::string& name, std::time_t now, size_t limit = 10, const std::string& spare = {},
                     const std::atomic<bool>* cancel = nullptr);

// A backup's time as the saves screen shows it: "2025-03-14 18:02", local time.
std::string backupWhen(std::time_t t);

// The port's backups in folder, newest first: zips named as backUp names them for name
// (one made before backups were marked is listed too, but never pruned).
std::vector<Backup> listBackups(const std::string& folder, const std::string& name);

struct Restored {
  size_t files = 0;
  std::vector<std::string> skipped;  // the backup's files left out, by their names as stored
};

// Puts the files of a backup back into dir: only paths keep names, each reached through
// plain folders (made where missing), never written through a link nor over anything but
// a file; each is written whole beside its place, given the mode it was saved with and
// renamed into it. A name this system cannot hold, or that is not a kept path, is skipped
// and named.
Result<Restored> restoreBackup(const std::string& zip, const std::string& dir, const std::vector<std::string>& keep);

// "Restored 3 files from <when>.", with the names it skipped, shown safely.
std::string restoredText(const Restored& r, std::time_t when);

}  // namespace vessora
