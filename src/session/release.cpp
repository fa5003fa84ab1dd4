// The release check: the port's release list read in the background, and the newest
// release newer than this installer.
#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "session.h"
#include "data/diagnostics.h"
#include "fetch/curl.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "update/selfupdate.h"

namespace vessora {

std::pair<std::string, std::string> newer(std::string_view list, const std::string& version) {
  auto j = nlohmann::json::parse(list, nullptr, false);
  if (j.is_discarded() || !j.is_array()) return {};
  struct Release {
    std::string tag, url;
    bool draft = false;
  };
  std::vector<Release> rs;
  for (auto& e : j) {
    if (!e.is_object()) return {};
    Release r;
    auto str = [&](const char* k, std::string& out) {
      auto it = e.find(k);
      if (it == e.end() || it->is_null()) return true;
      if (!it->is_string()) return false;
      out = it->get<std::string>();
      return true;
    };
    if (!str("tag_name", r.tag) || !str("html_url", r.url)) return {};
    if (auto it = e.find("draft"); it != e.end() && !it->is_null()) {
      if (!it->is_boolean()) return {};
      r.draft = it->get<bool>();
    }
    rs.push_back(r);
  }
  for (auto& r : rs) {
    if (r.draft) continue;
    // A tag is shown and compared: one that is no version is no release of ours.
    if (!plainVersion(r.tag)) {
      note("release {}: its tag is not a version, so it is ignored", printable(r.tag));
      continue;
    }
    if (r.tag == version) return {};
    // Only a web page is opened from the header, never another kind of address.
    if (!startsWith(r.url, "https://")) {
      note("release {}: its page {} is not https://, so it is not announced", r.tag, printable(r.url));
      return {};
    }
    return {r.tag, r.url};
  }
  return {};
}

namespace {

size_t collect(char* p, size_t sz, size_t n, void* ud) {
  auto* s = static_cast<std::string*>(ud);
  if (s->size() > (8u << 20)) return 0;  // a release list is small; stop a runaway answer
  s->append(p, sz * n);
  return sz * n;
}

int onProgress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(ud)->stop_requested() ? 1 : 0;
}

}  // namespace

std::pair<std::string, std::string> latest(const std::string& repo, const std::string& version,
                                           std::stop_token stop) {
  std::string base = plat::getEnv("VESSORA_API_BASE");
  if (base.empty()) base = "https://api.github.com";
  while (!base.empty() && base.back() == '/') base.pop_back();
  Curl handle = newCurl();
  if (!handle) return {};
  CURL* c = handle.get();
  std::string body, url = base + "/repos/" + repo + "/releases?per_page=5", ua = "vessora-installer/" + version;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, startsWith(url, "https://") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, ua.c_str());
  std::string proxy = systemProxy(url);
  if (!proxy.empty()) curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stop);
  CURLcode rc = curl_easy_perform(c);
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  // An answer that broke off is used as far as it came; a failed request gives nothing.
  bool brokeOff = rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR;
  if ((rc != CURLE_OK && !brokeOff) || code != 200) return {};
  return newer(body, version);
}

void Updates::check(const std::string& repo, const std::string& version) {
  check_ = std::jthread([post = post_, repo, version](std::stop_token stop) {
    auto [tag, url] = latest(repo, version, stop);
    if (tag.empty() || stop.stop_requested()) return;
    post(ev::ReleaseFound{tag, url});
  });
}

void Session::checkRelease(const std::string& version) { updates.check(m->repo, version); }

}  // namespace vessora
