#include "curl.h"

#include <curl/curl.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "fetch/proxy.h"
#include "platform/platform.h"

namespace vessora {

namespace {

// The bundle path compiled into libcurl is one distribution's; the portable Linux build
// meets others that keep the same file elsewhere. Only when the built-in file is missing.
std::string systemBundle(CURL* c) {
  if (!c) return {};
  char* builtin = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CAINFO, &builtin) != CURLE_OK || !builtin) return {};  // Schannel: none
  std::error_code ec;
  if (std::filesystem::exists(builtin, ec)) return {};
  static const char* const known[] = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/var/lib/ca-certificates/ca-bundle.pem",             // openSUSE
      "/etc/ssl/cert.pem",                                  // Alpine, Void
  };
  for (const char* path : known)
    if (std::filesystem::exists(path, ec)) return path;
  return {};
}

}  // namespace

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
  if (bundle.empty()) bundle = systemBundle(c.get());
  if (c && !bundle.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, bundle.c_str());
  return c;
}

std::string systemProxy(const std::string& url) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    if (!plat::getEnv(name).empty()) return "";
  plat::ProxyList p = plat::proxyListFor(url);
  return pickProxy(p.list, p.bypass, url);
}

}  // namespace vessora
