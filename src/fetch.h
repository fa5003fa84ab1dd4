#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "error.h"

typedef struct zip zip_t;

namespace vessora {

struct FetchOptions {
  const std::atomic<bool>* cancel = nullptr;  // set: the download or unpacking stops within a second
  long stallSeconds = 60;                     // a transfer slower than 1 KB a second this long fails
  // No source archive comes near this: an answer that grows past it is not one.
  unsigned long long maxBytes = 8ull << 30;
  // Called as the archive comes in (total: -1 when the server does not say) and then as
  // it is unpacked (files done of all); from the fetching thread, several times a second.
  std::function<void(long long got, long long total)> onBytes;
  std::function<void(size_t done, size_t all)> onFiles;
};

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
};

// "https://github.com" unless VESSORA_ARCHIVE_BASE says otherwise.
std::string archiveBase();
// Downloads repo at ref and unpacks it into dest; nothing when dest holds a .git folder.
Error fetch(const std::string& repo, const std::string& ref, const std::string& dest, const FetchOptions& o = {});
// Unpacks a zip with its top folder stripped; every path stays inside dest, and nothing is
// written through a link: a link at an entry's own name is replaced, a link among its
// folders fails the archive. An archive that would not fit fails before writing.
Error unzip(const std::string& zipPath, const std::string& dest, const UnzipLimits& l = {});

}  // namespace vessora
