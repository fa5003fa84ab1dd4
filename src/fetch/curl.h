// libcurl in one place: its global start, made once, and one owner per transfer handle.
#pragma once
#include <memory>
#include <string>

typedef void CURL;

namespace vessora {

struct CurlDel {
  void operator()(CURL* c) const;
};
using Curl = std::unique_ptr<CURL, CurlDel>;

// A new transfer handle, after the library's global start; empty when none can be made.
Curl newCurl();

// The proxy for url from the system's settings, for CURLOPT_PROXY; empty when the
// environment names one (libcurl's https_proxy, http_proxy, all_proxy, no_proxy, which
// then rule as in curl's own tool) or when the system says to go direct.
std::string systemProxy(const std::string& url);

}  // namespace vessora
