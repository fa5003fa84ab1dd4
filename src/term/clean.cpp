#include <re2/re2.h>

#include "term/term.h"

namespace vessora::term {
namespace {

RE2::Options latin1() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);  // byte semantics: output may be any bytes
  o.set_log_errors(false);
  return o;
}

const RE2 cursorRight(R"(\x1b\[(\d*)C)", latin1());
const RE2 toLineStart(R"(\x1b\[\d+;1H)", latin1());
// A title (ESC ]) ends with a bell or with ESC \, whichever comes first.
const RE2 escapes(R"(\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[=>])", latin1());

// The console is 250 columns wide; a larger count is noise, not layout.
constexpr int maxForward = 250;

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
  // 1. Cursor forward becomes spaces.
  re2::StringPiece in(s.data(), s.size());
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos <= s.size() && cursorRight.Match(in, pos, s.size(), RE2::UNANCHORED, m, 2)) {
    size_t at = static_cast<size_t>(m[0].data() - s.data());
    a.append(s.substr(pos, at - pos));
    int n = 1;
    if (!m[1].empty()) {
      long long v = 0;
      for (char c : m[1]) {
        v = v * 10 + (c - '0');
        if (v > maxForward) break;
      }
      n = static_cast<int>(std::min<long long>(v, maxForward));
    }
    a.append(static_cast<size_t>(n), ' ');
    pos = at + m[0].size();
  }
  a.append(s.substr(std::min(pos, s.size())));
  // 2. Column 1 of a row becomes a line feed; 3. every other sequence goes.
  RE2::GlobalReplace(&a, toLineStart, "\n");
  RE2::GlobalReplace(&a, escapes, "");
  // 4. CR LF becomes LF.
  return joinLineEnds(a);
}

namespace {

// Length of an unfinished escape sequence, CR or UTF-8 character at the end of s, or 0.
size_t unfinishedTail(std::string_view s) {
  if (s.empty()) return 0;
  // A title still open: ESC ] text without its bell or ESC \ (the ESC of which may be
  // the last byte), held back but not without limit.
  size_t osc = s.rfind("\x1b]");
  if (osc != std::string_view::npos && s.size() - osc < 4096) {
    std::string_view t = s.substr(osc + 2);
    if (t.find('\x07') == std::string_view::npos && t.find("\x1b\\") == std::string_view::npos) return s.size() - osc;
  }
  // An escape sequence still open: ESC, ESC [ params.
  size_t esc = s.rfind('\x1b');
  if (esc != std::string_view::npos) {
    std::string_view t = s.substr(esc + 1);
    if (t.empty()) return s.size() - esc;
    if (t[0] == '[') {
      size_t i = 1;
      while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') || t[i] == ';' || t[i] == '?')) i++;
      if (i == t.size() && t.size() < 64) return s.size() - esc;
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
  if (carry_.empty() && unfinishedTail(piece) == 0) return Clean(piece);  // the common case: no copy to hold
  carry_.append(piece);
  size_t keep = unfinishedTail(carry_);
  std::string whole = carry_.substr(0, carry_.size() - keep);
  carry_.erase(0, carry_.size() - keep);
  return Clean(whole);
}

std::string Cleaner::Flush() {
  std::string r = Clean(carry_);
  carry_.clear();
  return r;
}

}  // namespace vessora::term
