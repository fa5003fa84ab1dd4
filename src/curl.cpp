#include "curl.h"

#include <curl/curl.h>

#include <mutex>

namespace vessora {

void CurlDel::operator()(CURL* c) const { curl_easy_cleanup(c); }

Curl newCurl() {
  // The global start is not thread-safe: made once, before any handle, and kept for the
  // life of the process.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!ok) return nullptr;
  return Curl(curl_easy_init());
}

}  // namespace vessora
