// The HTTP side of fetching an archive: one URL into one open file, resumed and retried.
#pragma once
#include <string>

#include "error.h"
#include "fetch.h"
#include "platform/files.h"

namespace vessora {

// Downloads url into f, resuming where a dropped or stalled connection left off. lastHost:
// no other host is left, so even a refused connection is tried again. contentType: the
// answer's, to tell a web page from an archive.
Error download(const std::string& repo, const std::string& url, File& f, const FetchOptions& o, Trouble& why,
               bool lastHost, std::string& contentType);

std::string hostOf(const std::string& url);
std::string megabytes(unsigned long long b);  // rounded up: "3 MB"

}  // namespace vessora
