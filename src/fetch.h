#pragma once
#include <atomic>
#include <string>

#include "error.h"

typedef struct zip zip_t;

namespace vessora {

struct FetchOptions {
  const std::atomic<bool>* cancel = nullptr;  // set: the download under way stops within a second
  long stallSeconds = 60;                     // a transfer that moves no byte this long fails
};

// "https://github.com" unless VESSORA_ARCHIVE_BASE says otherwise.
std::string archiveBase();
// Downloads repo at ref and unpacks it into dest; nothing when dest holds a .git folder.
Error fetch(const std::string& repo, const std::string& ref, const std::string& dest, const FetchOptions& o = {});
// Unpacks a zip with its top folder stripped; every path stays inside dest.
Error unzip(const std::string& zipPath, const std::string& dest);

}  // namespace vessora
