#include "curl.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "platform/platform.h"

namespace vessora {

void CurlDel::operator()(CURL* c) const { curl_easy_cleanup(c); }

Curl newCurl() {
  // The global start is not thread-safe: made once, before any handle, and kept for the
  // life of the process.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!ok) return nullptr;
  Curl c(curl_easy_init());
  // The certificate authorities to trust instead of the system's, as curl's own tool takes
  // them (a company's inspecting proxy); the check itself is never turned off.
  std::string bundle = plat::getEnv("CURL_CA_BUNDLE");
  if (c && !bundle.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, bundle.c_str());
  return c;
}

}  // namespace vessora
