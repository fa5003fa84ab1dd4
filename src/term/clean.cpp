// Console output to plain lines: escape sequences rewritten or removed in one pass from
// left to right, so that a stream cut anywhere cleans to what the whole would.
#include "term/term.h"

namespace vessora::term {
namespace {

// The console is 250 columns wide; a larger count is noise, not layout.
constexpr int maxForward = 250;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The sequence at s[i] (an ESC): its length when it is complete and well formed, and
// what it becomes; 0 when it is not a sequence (the ESC then stands as text).
size_t sequence(std::string_view s, size_t i, std::string& out) {
  if (i + 1 >= s.size()) return 0;
  char k = s[i + 1];
  if (k == '=' || k == '>') return 2;
  if (k == '[') {
    size_t j = i + 2;
    while (j < s.size() && (isDigit(s[j]) || s[j] == ';' || s[j] == '?')) j++;
    if (j >= s.size() || !isLetter(s[j])) return 0;
    std::string_view params = s.substr(i + 2, j - i - 2);
    bool digits = params.find_first_not_of("0123456789") == std::string_view::npos;
    if (s[j] == 'C' && digits) {
      // Cursor forward: spaces.
      long long v = params.empty() ? 1 : 0;
      for (char c : params)
        if ((v = v * 10 + (c - '0')) > maxForward) break;
      out.append(static_cast<size_t>(std::min<long long>(v, maxForward)), ' ');
    } else if (s[j] == 'H' && params.size() > 2 && params.ends_with(";1") &&
               params.substr(0, params.size() - 2).find_first_not_of("0123456789") == std::string_view::npos) {
      out += '\n';  // column 1 of a row: a new line
    }
    return j + 1 - i;
  }
  if (k == ']') {
    // A title ends with a bell or with ESC \, whichever comes first.
    size_t j = i + 2;
    while (j < s.size() && s[j] != '\x07' && s[j] != '\x1b') j++;
    if (j < s.size() && s[j] == '\x07') return j + 1 - i;
    if (j + 1 < s.size() && s[j] == '\x1b' && s[j + 1] == '\\') return j + 2 - i;
    return 0;
  }
  return 0;
}

}  // namespace

namespace {

// A run of CRs that ends at an LF is one line end: scripts written for Windows print
// CR LF, which the terminal hands on as CR CR LF.
std::string joinLineEnds(std::string_view a) {
  std::string r;
  r.reserve(a.size());
  for (size_t i = 0; i < a.size();) {
    size_t cr = a.find('\r', i);
    if (cr == std::string_view::npos) {
      r.append(a.substr(i));
      break;
    }
    r.append(a.substr(i, cr - i));
    size_t j = cr;
    while (j < a.size() && a[j] == '\r') j++;
    if (j == a.size() || a[j] != '\n') r.append(a.substr(cr, j - cr));  // a redraw: kept
    i = j;
  }
  return r;
}

}  // namespace

std::string Clean(std::string_view s) {
  if (s.find('\x1b') == std::string_view::npos)
    return s.find('\r') == std::string_view::npos ? std::string(s) : joinLineEnds(s);
  std::string a;
  a.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t esc = s.find('\x1b', i);
    if (esc == std::string_view::npos) esc = s.size();
    a.append(s.substr(i, esc - i));
    if (esc == s.size()) break;
    size_t n = sequence(s, esc, a);
    if (n == 0) {
      a += '\x1b';
      n = 1;
    }
    i = esc + n;
  }
  // CR LF becomes LF, also where a sequence between them went.
  return joinLineEnds(a);
}

namespace {

// With the CRs right before a held sequence: one that turns into a line feed ends the
// line together with them.
size_t withCRs(std::string_view s, size_t held) {
  while (held < s.size() && held < 8192 && s[s.size() - 1 - held] == '\r') held++;
  return held;
}

// Length of an unfinished escape sequence, CR or UTF-8 character at the end of s, or 0.
size_t unfinishedTail(std::string_view s) {
  if (s.empty()) return 0;
  // A title still open: ESC ] text without its bell or ESC \ (the ESC of which may be
  // the last byte), held back but not without limit.
  size_t osc = s.rfind("\x1b]");
  if (osc != std::string_view::npos && s.size() - osc < 4096) {
    std::string_view t = s.substr(osc + 2);
    if (t.find('\x07') == std::string_view::npos && t.find("\x1b\\") == std::string_view::npos)
      return withCRs(s, s.size() - osc);
  }
  // An escape sequence still open: ESC, ESC [ params.
  size_t esc = s.rfind('\x1b');
  if (esc != std::string_view::npos) {
    std::string_view t = s.substr(esc + 1);
    if (t.empty()) return withCRs(s, s.size() - esc);
    if (t[0] == '[') {
      size_t i = 1;
      while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == ';' || t[i] == '?')) i++;
      if (i == t.size() && t.size() < 4096) return withCRs(s, s.size() - esc);  // held back, but not without limit
    }
  }
  if (s.back() == '\r') {
    // The whole run: whether it ends a line shows only with the byte after it.
    size_t n = 0;
    while (n < s.size() && n < 4096 && s[s.size() - 1 - n] == '\r') n++;
    return n;
  }
  // A UTF-8 lead byte whose continuation bytes have not all arrived.
  size_t i = s.size();
  size_t cont = 0;
  while (i > 0 && cont < 3 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
    i--;
    cont++;
  }
  if (i == 0) return 0;
  unsigned char lead = static_cast<unsigned char>(s[i - 1]);
  size_t need = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC2 && lead <= 0xDF ? 1 : 0;
  if (need > cont) return cont + 1;
  return 0;
}

}  // namespace

std::string Cleaner::Feed(std::string_view piece) {
  std::string out;
  if (carry_.empty() && unfinishedTail(piece) == 0) {
    out = Clean(piece);  // the common case: nothing to hold, no copy
  } else {
    carry_.append(piece);
    size_t keep = unfinishedTail(carry_);
    std::string whole = carry_.substr(0, carry_.size() - keep);
    carry_.erase(0, carry_.size() - keep);
    out = Clean(whole);
  }
  // CRs that end the cleaned text (a sequence after them may have gone) wait for what
  // follows: before a line feed they end the line with it.
  size_t crs = 0;
  while (crs < out.size() && crs < 8192 && out[out.size() - 1 - crs] == '\r') crs++;
  if (crs) {
    carry_.insert(0, crs, '\r');
    out.resize(out.size() - crs);
  }
  return out;
}

std::string Cleaner::Flush() {
  std::string r = Clean(carry_);
  carry_.clear();
  return r;
}

}  // namespace vessora::term
