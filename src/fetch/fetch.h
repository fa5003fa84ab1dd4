// Fetching one source: the download from its hosts, the check of its pin, its unpacking,
// and the cause of a failure told apart for the user's sentence.
#pragma once
#include <atomic>
#include <chrono>
#include <vector>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "fetch/options.h"
#include "fetch/unzip.h"

namespace vessora {

// "https://github.com" unless VESSORA_ARCHIVE_BASE says otherwise.
std::string archiveBase();
// Downloads repo at ref and unpacks it into dest, or unpacks the cache's copy; nothing when
// dest holds a .git folder.
Error fetch(const std::string& repo, const std::string& ref, const std::string& dest, const FetchOptions& o = {});

}  // namespace vessora
