// Archives that never change, kept between builds: a revision named by its 40-hex commit,
// or one whose sources are pinned by a sha256. Branches and tags move, so they are never kept.
#pragma once
#include <string>

#include "core/error.h"
#include "platform/files.h"

namespace vessora {

bool cacheable(const std::string& ref, const std::string& sha256);
// The entry's file name for a source: a hash, so nothing of the manifest shapes the path.
std::string cacheKey(const std::string& repo, const std::string& ref, const std::string& sha256);
// The entry's path when the cache holds it, its use renewed for the eviction; else empty.
// Anything but a file at its name (a link) is removed, never followed.
std::string cacheFind(const std::string& dir, const std::string& key);
// Moves a whole download that unpacked well into the cache (by rename: another installer
// sees the entry whole or not at all), then removes the least recently used entries
// until the cache holds at most limit bytes. A failure only means the entry is not kept.
void cachePut(const std::string& dir, const std::string& download, const std::string& key, unsigned long long limit);
// Removes entries, the least recently used first, until at most limit bytes remain.
void cacheTrim(const std::string& dir, unsigned long long limit);

// A new file dir/<prefix><this process>-<random><suffix> for a download in progress: the
// process in its name lets a later run tell one whose installer was killed.
Result<File> downloadFile(const std::string& dir, const std::string& prefix, const std::string& suffix,
                          std::string& path);
// Removes the downloads that downloadFile made for installers no longer running.
void sweepDownloads(const std::string& dir, const std::string& prefix, const std::string& suffix);

}  // namespace vessora
