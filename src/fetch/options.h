// What a fetch is told (hosts, limits, progress, cancel) and why one failed (Trouble), shared
// by the fetch and its downloads.
#pragma once
#include <atomic>
#include <chrono>
#include <vector>
#include <functional>
#include <optional>
#include <string>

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
  bool oversize = false;             // notZip: the answer grew past FetchOptions::maxBytes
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
  std::vector<std::string> keep;  // the player's paths in dest (see UnzipLimits::keep)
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

}  // namespace vessora
