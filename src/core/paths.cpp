/*
 * Path and text helpers that work on the characters alone and never look at the disk. cleanPath is
 * the base of the path half: joinPath and dirName pass their results through it, while baseName
 * and extOf only cut pieces out. The text half walks UTF-8 by asking spaceAt or charLen how many
 * bytes the next character takes. No state is shared, so calls may come in any order.
 */
#include "paths.h"

#include <vector>

namespace vessora {

bool isSep(char c) { return c == '/' || (windows && c == '\\'); }

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  std::string prefix;  // volume or root that ".." never climbs above
  size_t i = 0;
  if constexpr (windows) {
    // A drive letter alone does not root the path: "C:a\..\.." gives "C:..", while "C:\.." gives
    // "C:\".
    if (p.size() >= 2 && p[1] == ':') {
      prefix = std::string(p.substr(0, 2));
      i = 2;
    } else if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
      // \\server\share
      size_t j = 2;
      int parts = 0;
      while (j < p.size() && parts < 2) {
        size_t k = j;
        while (k < p.size() && !isSep(p[k])) k++;
        j = k + (k < p.size() ? 1 : 0);
        parts++;
      }
      prefix = std::string(p.substr(0, j));
      for (auto& c : prefix) if (c == '/') c = '\\';
      if (!prefix.empty() && isSep(prefix.back())) prefix.pop_back();
      i = j;
    }
  }
  bool rooted = i < p.size() && isSep(p[i]);
  std::vector<std::string_view> out;
  size_t dotdots = 0;  // leading ".." kept in a relative path
  while (i < p.size()) {
    while (i < p.size() && isSep(p[i])) i++;
    size_t j = i;
    while (j < p.size() && !isSep(p[j])) j++;
    std::string_view el = p.substr(i, j - i);
    i = j;
    if (el.empty() || el == ".") continue;
    if (el == "..") {
      // Only a real name may be popped, and the count of kept ".." marks where names begin:
      // "a/../../b" gives "../b". In a rooted path the surplus ".." is dropped, so "/../a" gives
      // "/a".
      if (out.size() > dotdots) out.pop_back();
      else if (!rooted) { out.push_back(el); dotdots++; }
      continue;
    }
    out.push_back(el);
  }
  std::string r = prefix;
  if (rooted) r += sep;
  for (size_t k = 0; k < out.size(); k++) {
    if (k) r += sep;
    r += out[k];
  }
  if (r.empty()) return ".";
  if (r == prefix && !prefix.empty() && !rooted) r += ".";
  return r;
}

std::string joinPath(std::string_view a, std::string_view b) {
  // Without this case an empty a would put the separator first and turn "b" into a rooted path.
  // Two empty parts give "", not ".".
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s(a);
  s += sep;
  s += b;
  return cleanPath(s);
}
std::string joinPath(std::string_view a, std::string_view b, std::string_view c) { return joinPath(joinPath(a, b), c); }
std::string joinPath(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  return joinPath(joinPath(a, b, c), d);
}

std::string baseName(std::string_view p) {
  while (!p.empty() && isSep(p.back())) p.remove_suffix(1);
  size_t i = p.size();
  while (i > 0 && !isSep(p[i - 1])) i--;
  return std::string(p.substr(i));
}

std::string dirName(std::string_view p) {
  size_t i = p.size();
  while (i > 0 && !isSep(p[i - 1])) i--;
  // A trailing separator is not stripped first, unlike in baseName: "a/b/" gives "a/b" here and
  // "b" there. A bare name gives ".".
  return cleanPath(p.substr(0, i));
}

std::string extOf(std::string_view p) {
  for (size_t i = p.size(); i > 0; i--) {
    // Stops at the folder, so "x.d/file" has no extension. A leading dot counts: ".profile" is
    // returned whole.
    if (isSep(p[i - 1])) break;
    if (p[i - 1] == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// Length of a Unicode white-space character at s[i], 0 when none.
size_t spaceAt(std::string_view s, size_t i) {
  // Reads s[i] unchecked, so i must be below s.size().
  unsigned char c = s[i];
  if (c == ' ' || (c >= 9 && c <= 13)) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 || static_cast<unsigned char>(s[i + 1]) == 0xA0)) return 2;
  if (c == 0xE1 && s.substr(i, 3) == "\xE1\x9A\x80") return 3;
  if (c == 0xE2 && i + 2 < s.size()) {
    unsigned char b = s[i + 1], d = s[i + 2];
    if (b == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
    if (b == 0x81 && d == 0x9F) return 3;
  }
  if (c == 0xE3 && s.substr(i, 3) == "\xE3\x80\x80") return 3;
  return 0;
}

bool isBlank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = spaceAt(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string trimSpace(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    size_t n = spaceAt(s, a);
    if (!n) break;
    a += n;
  }
  size_t b = s.size();
  while (b > a) {
    // step back over one character, then test it
    size_t k = b - 1;
    while (k > a && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && b - k < 4) k--;
    size_t n = spaceAt(s, k);
    // The character must end exactly at b. In "a \x80" the step back lands on the blank, but 1 + 1
    // is not 3, so the stray byte stays and trimming ends.
    if (n && k + n == b) b = k;
    else break;
  }
  return std::string(s.substr(a, b - a));
}

std::string utf8Char(uint32_t u) {
  if (u < 0x80) return std::string(1, static_cast<char>(u));
  int n = u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
  // The lead byte holds the length mark and the top bits, and each later byte six more: U+20AC
  // gives E2 82 AC. Surrogates are encoded too, though charLen rejects the result.
  std::string r(1, static_cast<char>((n == 2 ? 0xC0 : n == 3 ? 0xE0 : 0xF0) | (u >> (6 * (n - 1)))));
  for (int i = n - 2; i >= 0; i--) r += static_cast<char>(0x80 | ((u >> (6 * i)) & 0x3F));
  return r;
}

size_t charLen(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
  if (!n || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; k++) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 1;
    // The second byte has narrower limits after these leads, which shuts out overlong forms,
    // surrogates and values above U+10FFFF. A result of 1 can mean ASCII or a bad byte; callers
    // tell them apart by c >= 0x80.
    if (k == 1 && ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)))
      return 1;
  }
  return n;
}

std::string validUTF8(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = charLen(s, i);
    // Each bad byte gets its own replacement, so a cut-off E2 82 becomes two. The result can grow
    // to three times the input, beyond what was reserved.
    if (c >= 0x80 && n == 1) r += "\xEF\xBF\xBD";
    else if (c == 0) r += "\xEF\xBF\xBD";  // a NUL would end the text early
    else r.append(s.substr(i, n));
    i += n;
  }
  return r;
}

std::string printable(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = charLen(s, i);
    // C1 controls are U+0080 to U+009F: 0xC2 0x80 to 0xC2 0x9F.
    bool control = c < 0x20 || c == 0x7f || (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0);
    // Tab and line feed are controls here as well, so text of several lines comes back as one.
    if (control || (c >= 0x80 && n == 1)) r += "\xEF\xBF\xBD";
    else r.append(s.substr(i, n));
    i += n;
  }
  return r;
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
std::vector<std::string> splitAt(std::string_view s, std::string_view delims) {
  std::vector<std::string> r;
  for (size_t i = 0;;) {
    size_t j = s.find_first_of(delims, i);
    // After a trailing delimiter i equals s.size(), which substr accepts: "a," gives "a" and "".
    r.emplace_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) return r;
    i = j + 1;
  }
}

// The size test comes first because the subtraction would wrap for a shorter s.
bool endsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

std::string megabytes(unsigned long long b) { return std::to_string((b + (1 << 20) - 1) >> 20) + " MB"; }

std::string duration(long long s) {
  if (s < 0) s = 0;
  // 3725 gives 1, 62 % 60 = 2 and 5, so "1h2m5s". Hours are not folded into days.
  long long h = s / 3600, m = s / 60 % 60, sec = s % 60;
  if (h) return std::to_string(h) + "h" + std::to_string(m) + "m" + std::to_string(sec) + "s";
  if (m) return std::to_string(m) + "m" + std::to_string(sec) + "s";
  return std::to_string(sec) + "s";
}

std::string utf8Of(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

std::filesystem::path pathOf(std::string_view utf8) {
  // The char8_t view is what makes the path constructor read the bytes as UTF-8.
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace vessora
