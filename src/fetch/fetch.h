#pragma once
#include <atomic>
#include <chrono>
#include <vector>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"

typedef struct zip zip_t;

namespace vessora {

// Why a download or its unpacking failed, told apart so that the user hears the cause:
// only a connection that failed is the internet's fault.
struct Trouble {
  enum Kind { none, connection, answer, notZip, damaged, noTop, mismatch, space, inTheWay, tooLong, local, cancelled, stalled };
  Kind kind = none;
  std::string host;    // the host that answered, for connection, answer and notZip
  std::string detail;  // answer: the status line; notZip: what came instead; damaged: what is wrong;
                       // space, inTheWay, tooLong, local: the path concerned
  std::string cause;   // local: the system's words
  long long need = -1, free = -1;  // space: bytes needed and free, when known
  bool folderWanted = true;        // inTheWay: a file stands where a folder goes (else the reverse)
  int resetMonth = 0, resetDay = 0;  // answer 429: the date of cause (its time) when not today
  bool saving = false;               // space, local: the download itself could not be written
};

// The sentence for the user about a source that could not be fetched.
std::string troubleReason(const Trouble& t, const std::string& repo);

struct FetchOptions {
  const std::atomic<bool>* cancel = nullptr;  // set: the download or unpacking stops within a second
  long stallSeconds = 60;                     // a transfer slower than 1 KB a second this long fails
  // No source archive comes near this: an answer that grows past it is not one.
  unsigned long long maxBytes = 8ull << 30;
  // Called as the archive comes in (total: -1 when the server does not say) and then as
  // it is unpacked (files done of all); from the fetching thread, several times a second.
  std::function<void(long long got, long long total)> onBytes;
  std::function<void(size_t done, size_t all)> onFiles;
  Trouble* trouble = nullptr;  // set: receives why the fetch failed
  // More archive bases, tried in order when the main one fails or serves a bad archive.
  std::vector<std::string> mirrors;
  std::string sha256;  // set: the pinned hash of the unpacked tree (see archiveHash)
  // A dropped or stalled connection is resumed after 1, 2, 4... units (at most 30 s),
  // for as long as each try brings new bytes; maxFruitless tries in a row without any end it.
  std::chrono::milliseconds retryUnit{1000};
  int maxFruitless = 5;
  std::function<void(const std::string& line)> onNote;  // lines for the build's log
  // Before a try again: the wait in seconds, the try's number and how many there may be.
  std::function<void(double seconds, int attempt, int of)> onRetry;
  // Archives that never change (a 40-hex commit, or sources pinned by sha256) are kept
  // here between builds; past cacheLimit bytes the least recently used go first.
  // Unset: the user's cache folder (plat::cacheDir()); empty: nothing is kept.
  std::optional<std::string> cacheDir;
  unsigned long long cacheLimit = 2ull << 30;
  // All hosts of a source together give up when none has brought anything new this long.
  std::chrono::milliseconds fruitlessLimit{std::chrono::minutes(2)};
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
  Trouble* trouble = nullptr;                            // set: receives why unpacking failed
  // Set: the tree's hash (archiveHash's) it must have, or nothing of it is placed.
  std::string sha256;
  // Called as each file is about to be moved into place (files placed of all).
  std::function<void(size_t placed, size_t all)> onPlacing;
};

// "https://github.com" unless VESSORA_ARCHIVE_BASE says otherwise.
std::string archiveBase();
// Downloads repo at ref and unpacks it into dest, or unpacks the cache's copy; nothing when
// dest holds a .git folder.
Error fetch(const std::string& repo, const std::string& ref, const std::string& dest, const FetchOptions& o = {});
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
