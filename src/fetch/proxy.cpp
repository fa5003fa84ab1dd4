/*
 * Turns a proxy setting and one URL into the single proxy to use, or an empty string for a direct
 * connection. The URL is parsed first, then tested against the bypass patterns, and the list is
 * read only if none of them matches. Helpers pass plain values along and keep no state between
 * calls.
 */
#include "proxy.h"

#include <vector>

#include "core/paths.h"

namespace vessora {

namespace {

std::vector<std::string> words(const std::string& s, const char* seps) {
  std::vector<std::string> r;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find_first_of(seps, at);
    if (end == std::string::npos) end = s.size();
    if (end > at) r.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return r;
}

// '*' stands for any run of characters; the rest is compared without case.
bool wildMatch(const std::string& pat, const std::string& s) {
  // The comparison is exact: parse() and bypassed() have lowered both sides. star and from mark
  // the last '*' and where its run ends.
  size_t p = 0, i = 0, star = std::string::npos, from = 0;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      from = i;
    } else if (p < pat.size() && pat[p] == s[i]) {
      p++;
      i++;
    } else if (star != std::string::npos) {
      // Let the last '*' take one more character and try again: "*.b" on "a.b.b" first stops at
      // the second dot, then matches.
      p = star + 1;
      i = ++from;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') p++;
  return p == pat.size();
}

struct Url {
  std::string scheme, host, hostPort;
};

Url parse(const std::string& url) {
  Url u;
  size_t at = url.find("://");
  if (at == std::string::npos) return u;
  u.scheme = lower(url.substr(0, at));
  // Without a path the count runs past the end, and substr cuts it there.
  std::string auth = url.substr(at + 3, url.find_first_of("/?#", at + 3) - (at + 3));
  if (size_t user = auth.rfind('@'); user != std::string::npos) auth.erase(0, user + 1);
  u.hostPort = lower(auth);
  // An address in brackets holds colons of its own: "[::1]:80" gives host "[::1]".
  if (!auth.empty() && auth[0] == '[') u.host = lower(auth.substr(0, auth.find(']') + 1));
  else u.host = lower(auth.substr(0, auth.find(':')));
  return u;
}

bool bypassed(const std::string& bypass, const Url& u) {
  for (std::string t : words(lower(bypass), "; \t\r\n,")) {
    if (t == "<local>") {
      // A bracketed address has no dot either, but its colons show it is no local name.
      if (u.host.find('.') == std::string::npos && u.host.find(':') == std::string::npos) return true;
      continue;
    }
    if (size_t s = t.find("://"); s != std::string::npos) {
      if (t.substr(0, s) != u.scheme) continue;
      t.erase(0, s + 3);
    }
    if (wildMatch(t, u.host) || wildMatch(t, u.hostPort)) return true;
  }
  return false;
}

}  // namespace

std::string pickProxy(const std::string& list, const std::string& bypass, const std::string& url) {
  Url u = parse(url);
  if (u.host.empty() || bypassed(bypass, u)) return "";
  std::string plain, socks, mine;
  for (auto& e : words(list, "; \t\r\n")) {
    size_t eq = e.find('=');
    if (eq == std::string::npos) {
      if (plain.empty()) plain = e;
      continue;
    }
    std::string scheme = lower(e.substr(0, eq)), where = e.substr(eq + 1);
    if (where.empty()) continue;
    if (scheme == u.scheme && mine.empty()) mine = where;
    if (scheme == "socks" && socks.empty()) socks = where;
  }
  // The scheme's own entry beats a plain one wherever it stands: "b:2;https=a:1" gives a:1 for
  // https and b:2 for http. socks comes last.
  std::string p = !mine.empty() ? mine : !plain.empty() ? plain : "";
  if (p.empty() && !socks.empty()) return socks.find("://") == std::string::npos ? "socks4://" + socks : socks;
  if (p.empty()) return "";
  return p.find("://") == std::string::npos ? "http://" + p : p;
}

}  // namespace vessora
