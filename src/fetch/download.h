// The HTTP side of fetching an archive: one URL into one open file, resumed and retried.
#pragma once
#include <chrono>
#include <string>

#include "core/error.h"
#include "fetch/options.h"
#include "platform/files.h"

namespace vessora {

// Downloads url into f, resuming where a dropped or stalled connection left off. lastHost:
// no other host is left, so even a refused connection is tried again. contentType: the
// answer's, to tell a web page from an archive. news: when bytes past the furthest point
// last came, shared by a source's hosts for its fruitlessLimit. A file that could not be
// written (space, local) leaves why.detail to the caller, who knows its folder.
Error download(const std::string& repo, const std::string& url, File& f, const FetchOptions& o, Trouble& why,
               bool lastHost, std::string& contentType, std::chrono::steady_clock::time_point& news);

// The host of url as written for the user: "host[:port]", never its user info.
std::string hostOf(const std::string& url);
// url without its user info ("https://user:password@host/..." → "https://host/...").
std::string withoutUser(const std::string& url);

}  // namespace vessora
