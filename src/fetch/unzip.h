// Unpacking a source archive into its folder safely, and the hash that pins its sources.
#pragma once
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace vessora {

struct Trouble;

// What an archive may put on disk.
struct UnzipLimits {
  const std::atomic<bool>* cancel = nullptr;
  unsigned long long maxEntries = 500000;
  // Unpacked to packed size of one entry: deflate cannot pass about 1 032, so this catches
  // the other methods; many entries over the same data are caught by the total size.
  unsigned long long maxRatio = 1100;
  unsigned long long margin = 256ull << 20;          // free space left on the drive afterwards
  // Free bytes where dest is made; replaceable in tests. Empty: the drive's.
  std::function<long long(const std::string&)> freeSpace;
  std::function<void(size_t done, size_t all)> onFiles;  // files written of all; every file
  Trouble* trouble = nullptr;                            // set: receives why unpacking failed
  // Set: the tree's hash (archiveHash's) it must have, or nothing of it is placed.
  std::string sha256;
  // Called as each file is about to be moved into place (files placed of all).
  std::function<void(size_t placed, size_t all)> onPlacing;
  // The player's paths in dest (the manifest's "keep"): never replaced, moved or removed.
  // An archive's file where a kept one stands is placed beside it as <name>.new; nothing
  // goes inside a kept path that is a link or a file.
  std::vector<std::string> keep;
};

// Unpacks a zip with its top folder stripped; every path stays inside dest, and nothing is
// written through a link: a link or other non-regular file (a pipe, a device) at an
// entry's own name is replaced, a link among its folders fails the archive. An archive
// that would not fit, has no single top folder, names one path twice, leads outside its
// folder or has a control character in a name fails before writing; every file is
// unpacked whole (and checked against a pin) before the first is placed. Files an earlier
// revision placed that this one lacks are removed while unchanged.
Error unzip(const std::string& zipPath, const std::string& dest, const UnzipLimits& l = {});

// The hash that pins an archive's sources: SHA-256 over one line a file, in the byte
// order of the paths, "<755|644> <content's SHA-256> <path>\n" (the top folder stripped,
// '/' between elements, execute bit of the entry's mode, links and folders not counted).
// The same for every zip of the same tree, however compressed or ordered.
Result<std::string> archiveHash(const std::string& zipPath);

}  // namespace vessora
