#include "download.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include "curl.h"
#include "text/i18n.h"
#include "data/manifest.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace vessora {

namespace {

// Where the authority of url begins and ends, and where its user info ends (at its '@').
struct Authority {
  size_t begin = 0, end = 0, user = std::string::npos;
};

Authority authorityOf(const std::string& url) {
  Authority a;
  auto at = url.find("://");
  a.begin = at == std::string::npos ? 0 : at + 3;
  a.end = std::min(url.size(), url.find_first_of("/?#", a.begin));
  auto u = url.rfind('@', a.end == 0 ? 0 : a.end - 1);
  if (u != std::string::npos && u >= a.begin && u < a.end) a.user = u;
  return a;
}

}  // namespace

std::string hostOf(const std::string& url) {
  Authority a = authorityOf(url);
  size_t from = a.user == std::string::npos ? a.begin : a.user + 1;
  return url.substr(from, a.end - from);
}

std::string withoutUser(const std::string& url) {
  Authority a = authorityOf(url);
  if (a.user == std::string::npos) return url;
  return url.substr(0, a.begin) + url.substr(a.user + 1);
}

namespace {

// Standard reason phrases, for HTTP/2 answers that carry none.
const char* statusText(long code) {
  switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

struct Transfer {
  File* file = nullptr;
  std::string statusLine;  // of the latest response
  std::string contentType, etag, lastModified, rangeStart;
  std::string retryAfter, rateRemaining, rateReset;
  Error writeError;
  bool notOK = false;
  bool restarted = false;  // a 200 to a request for the rest: the file was emptied
  const std::atomic<bool>* cancel = nullptr;
  CURL* c = nullptr;
  unsigned long long base = 0;      // bytes already in the file when this try began
  unsigned long long received = 0;  // bytes of this try's body
  unsigned long long maxBytes = 0;
  bool tooLarge = false;
  const std::function<void(long long, long long)>* onBytes = nullptr;
};

std::string headerValue(const std::string& h, const char* name) {
  size_t n = std::strlen(name);
  if (h.size() <= n || h[n] != ':' || lower(h.substr(0, n)) != lower(name)) return "";
  return trimSpace(h.substr(n + 1));
}

size_t onHeader(char* p, size_t sz, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::string h(p, sz * n);
  if (h.starts_with("HTTP/")) {
    auto sp = h.find(' ');
    std::string rest = sp == std::string::npos ? "" : trimSpace(h.substr(sp + 1));
    t->statusLine = rest;
    t->contentType.clear();
    t->etag.clear();
    t->lastModified.clear();
    t->rangeStart.clear();
    return sz * n;
  }
  for (auto [name, into] : {std::pair<const char*, std::string*>{"Content-Type", &t->contentType},
                            {"ETag", &t->etag},
                            {"Last-Modified", &t->lastModified},
                            {"Retry-After", &t->retryAfter},
                            {"X-RateLimit-Remaining", &t->rateRemaining},
                            {"X-RateLimit-Reset", &t->rateReset}})
    if (std::string v = headerValue(h, name); !v.empty()) *into = v;
  // "Content-Range: bytes 400-999/1000": where the rest begins.
  if (std::string v = headerValue(h, "Content-Range"); v.starts_with("bytes "))
    t->rangeStart = v.substr(6, v.find('-') == std::string::npos ? std::string::npos : v.find('-') - 6);
  return sz * n;
}

size_t onBody(char* p, size_t sz, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  long code = 0;
  curl_easy_getinfo(t->c, CURLINFO_RESPONSE_CODE, &code);
  bool rest = code == 206 && t->base > 0 && t->rangeStart == std::to_string(t->base);
  if (code != 200 && !rest) {
    t->notOK = true;  // the body of a failed answer is not read
    return 0;
  }
  // The whole archive again (the server ignores ranges, or it changed): from the start.
  if (code == 200 && t->base > 0 && !t->restarted) {
    t->restarted = true;
    t->base = 0;
    if ((t->writeError = t->file->truncate())) return 0;
  }
  t->received += sz * n;
  if (t->base + t->received > t->maxBytes) {
    t->tooLarge = true;
    return 0;
  }
  if ((t->writeError = t->file->write(std::string_view(p, sz * n)))) return 0;
  return sz * n;
}

int onProgress(void* ud, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  long code = 0;
  curl_easy_getinfo(t->c, CURLINFO_RESPONSE_CODE, &code);
  // Only the archive's own answer counts, not a redirect's body.
  long long base = static_cast<long long>(t->base);
  if (t->onBytes && *t->onBytes && (code == 200 || code == 206))
    (*t->onBytes)(base + now, total > 0 ? base + total : -1);
  return t->cancel && t->cancel->load() ? 1 : 0;
}

std::string statusLine(const Transfer& t, long code) {
  std::string s = t.statusLine;
  if (s.empty() || s == std::to_string(code)) {
    s = std::to_string(code);
    if (*statusText(code)) s += std::string(" ") + statusText(code);
  }
  return s;
}


// A count of seconds as the headers give one: digits only (no sign, fraction or exponent)
// that a time can hold; nothing otherwise.
std::optional<long long> secondsIn(const std::string& v) {
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

constexpr long long week = 7 * 24 * 3600;

// When a host that limits downloads allows the next: its reset header (GitHub's), or
// Retry-After in seconds; within the coming week, however far or past it says. 0 when it
// does not say.
std::time_t resetTime(const Transfer& t, std::time_t now) {
  if (auto at = secondsIn(t.rateReset)) return static_cast<std::time_t>(std::clamp<long long>(*at, now, now + week));
  if (auto in = secondsIn(t.retryAfter)) return now + static_cast<std::time_t>(std::min(*in, week));
  return 0;
}

// The reset time in local time: "14:05", and its date when that is not today.
void tellReset(std::time_t at, std::time_t now, Trouble& why) {
  std::tm lt = localTime(at), today = localTime(now);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M", &lt);
  why.cause = buf;
  bool sameDay = lt.tm_year == today.tm_year && lt.tm_yday == today.tm_yday;
  why.resetMonth = sameDay ? 0 : lt.tm_mon + 1;
  why.resetDay = sameDay ? 0 : lt.tm_mday;
}

bool transient(long code) { return code == 500 || code == 502 || code == 503 || code == 504; }

// Waits before the next try, unless a cancel comes first; false when one came.
bool pause(std::chrono::milliseconds d, const std::atomic<bool>* cancel) {
  auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) {
    if (cancel && cancel->load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !(cancel && cancel->load());
}

// Whether a try that timed out had reached the host: then it stopped answering, rather than
// never being reached.
bool reached(CURL* c, long code) {
  curl_off_t connect = 0;
  return code != 0 || (curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connect) == CURLE_OK && connect > 0);
}

// curl's own words without the address's user info, should they ever quote it.
std::string scrubbed(std::string text, const std::string& url) {
  Authority a = authorityOf(url);
  if (a.user == std::string::npos) return text;
  std::string user = url.substr(a.begin, a.user + 1 - a.begin);
  for (size_t at; (at = text.find(user)) != std::string::npos;) text.erase(at, user.size());
  return text;
}

}  // namespace

// Downloads url into f, resuming where a dropped or stalled connection left off: while
// each try brings bytes past the furthest point reached it goes on; after maxFruitless
// tries in a row without any, or when nothing new has come for fruitlessLimit, it gives
// up. lastHost: no other host is left to try, so even a refused connection is tried again.
Error download(const std::string& repo, const std::string& url, File& f, const FetchOptions& o, Trouble& why,
               bool lastHost, std::string& contentType, std::chrono::steady_clock::time_point& news) {
  const std::string shown = withoutUser(url);  // what is written: user info may hold a password
  unsigned long long have = 0, furthest = 0;
  std::string validator;  // what the first answer was known by: the rest must be of the same
  int fruitless = 0;
  std::string proxy = systemProxy(url);  // asked once: a configuration script may take a while
  for (;;) {
    // Without a validator a range may come from another archive: the whole one again.
    if (have > 0 && validator.empty()) {
      if (Error e = f.truncate()) {
        why.kind = e.sys() == ENOSPC ? Trouble::space : Trouble::local;
        why.cause = e.message();
        return Error::wrap("downloading " + repo + ": ", e);
      }
      have = 0;
    }
    Transfer t;
    t.file = &f;
    t.cancel = o.cancel;
    t.maxBytes = o.maxBytes;
    t.onBytes = &o.onBytes;
    t.base = have;
    // A handle of its own for each try: made as every handle is (the trusted authorities).
    Curl c = newCurl();
    if (!c) return Error("downloading " + repo + ": cannot make an HTTP client");
    char errbuf[CURL_ERROR_SIZE] = {0};
    t.c = c.get();
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // From a secure host, only to secure hosts; a local plain host may redirect either way.
    curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, startsWith(url, "https://") ? "https" : "http,https");
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, o.stallSeconds);
    curl_easy_setopt(c.get(), CURLOPT_USERAGENT, "vessora-installer");
    if (!proxy.empty()) curl_easy_setopt(c.get(), CURLOPT_PROXY, proxy.c_str());
    curl_slist* headers = nullptr;
    if (have > 0) {
      // A plain range rather than curl's resume: a server that answers 200 instead is
      // taken (from the start), where a resume would fail the transfer.
      std::string range = std::to_string(have) + "-";
      curl_easy_setopt(c.get(), CURLOPT_RANGE, range.c_str());
      headers = curl_slist_append(headers, ("If-Range: " + validator).c_str());
      curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
    }
    CURLcode rc = curl_easy_perform(c.get());
    curl_slist_free_all(headers);
    long code = 0;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code == 200 || (code == 206 && !t.notOK)) {
      have = t.base + t.received;
      if (code == 200 && validator.empty()) validator = !t.etag.empty() ? t.etag : t.lastModified;
    }
    // Only bytes past the furthest point are news: a host that sends the same first half
    // again and again is not getting anywhere.
    bool moved = have > furthest;
    furthest = std::max(furthest, have);
    if (moved) news = std::chrono::steady_clock::now();
    contentType = t.contentType;

    if (rc == CURLE_OK && (code == 200 || code == 206) && !t.notOK) return {};
    if (rc == CURLE_ABORTED_BY_CALLBACK && !t.tooLarge && !t.writeError && !t.notOK) {
      why.kind = Trouble::cancelled;
      return Error::wrap("downloading " + repo + ": ", Error("cancelled"));
    }
    if (t.tooLarge) {
      why.kind = Trouble::notZip;
      why.oversize = true;
      why.detail = "more than " + megabytes(o.maxBytes) + ", more than any source archive";
      return Error::wrap("downloading " + repo + ": ",
                         Error("the answer grew past " + megabytes(o.maxBytes) + ", more than any source archive"));
    }
    if (t.writeError) {
      // The folder written is the caller's to name.
      why.kind = t.writeError.sys() == ENOSPC ? Trouble::space : Trouble::local;
      why.cause = t.writeError.message();
      return Error::wrap("downloading " + repo + ": ", t.writeError);
    }
    Error lastError;
    if (t.notOK || (rc == CURLE_OK && code != 200 && code != 206)) {
      // A range the file has outgrown, or a part that does not start where asked: from the start.
      if (code == 416 || code == 206) {
        have = 0;
        validator.clear();
        if ((t.writeError = f.truncate())) return t.writeError;
        lastError = Error("downloading " + repo + ": the rest did not fit what came before; starting again");
      } else {
        why.kind = Trouble::answer;
        why.detail = statusLine(t, code);
        // GitHub says it limits with a 403 whose remaining count is 0.
        if (code == 429 || (code == 403 && t.rateRemaining == "0")) {
          why.detail = "429 Too Many Requests";
          std::time_t now = std::time(nullptr);
          if (std::time_t r = resetTime(t, now)) tellReset(r, now, why);
        }
        Error e("downloading " + repo + ": " + statusLine(t, code));
        if (!transient(code)) return e;
        lastError = e;
      }
    } else {
      bool stalled = rc == CURLE_OPERATION_TIMEDOUT && reached(c.get(), code);
      why.kind = stalled ? Trouble::stalled : Trouble::connection;
      std::string text = scrubbed(errbuf[0] ? errbuf : curl_easy_strerror(rc), url);
      if (rc == CURLE_OPERATION_TIMEDOUT && (code == 200 || code == 206))
        lastError = Error::wrap("downloading " + repo + ": ",
                                Error("the transfer stalled: less than 1 KB a second for " +
                                      std::to_string(o.stallSeconds) + " seconds"));
      else if (code == 200 || code == 206)  // broke off during the copy: the answer had started
        lastError = Error::wrap("downloading " + repo + ": ", Error("GET " + shown + ": " + text));
      else
        lastError = Error("GET " + shown + ": " + text);
      // A host that cannot be reached at all: the next one is tried at once.
      bool unreachable = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                         rc == CURLE_COULDNT_RESOLVE_PROXY;
      if (unreachable && have == 0 && !lastHost) return lastError;
      // Only what the network may mend by itself is tried again: not a certificate that
      // fails its check, a redirect loop or an address curl cannot take.
      bool dropped = unreachable || rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR ||
                     rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_GOT_NOTHING || rc == CURLE_HTTP2 ||
                     rc == CURLE_HTTP2_STREAM;
      if (!dropped) return lastError;
    }
    fruitless = moved ? 1 : fruitless + 1;
    if (fruitless >= o.maxFruitless) return lastError;
    auto wait = std::min<long long>(30000, o.retryUnit.count() << (fruitless - 1));
    // The whole source's bound: no wait that would end past it.
    if (auto now = std::chrono::steady_clock::now(); now + std::chrono::milliseconds(wait) - news >= o.fruitlessLimit) {
      news = now - o.fruitlessLimit;  // spent: the caller tries no further host either
      return lastError;
    }
    if (o.onNote)
      o.onNote(lastError.message() + "\n" +
               trf("Trying again in {} s (try {} of {}).", fmt::format("{:g}", wait / 1000.0), fruitless + 1, o.maxFruitless) +
               "\n");
    if (o.onRetry) o.onRetry(wait / 1000.0, fruitless + 1, o.maxFruitless);
    if (!pause(std::chrono::milliseconds(wait), o.cancel)) {
      why.kind = Trouble::cancelled;
      return Error::wrap("downloading " + repo + ": ", Error("cancelled"));
    }
  }
}

}  // namespace vessora
