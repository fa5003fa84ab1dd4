/*
 * Assembles the text report of a failed build and strips the home folder and given names out of
 * text. report joins translated labels, the filled-in fields and the newest output into one string
 * and runs redact over it last, so paths in the reason or log field are covered as well as those
 * in the output. redact makes a single pass from left to right, with the small helpers deciding
 * whether a match starts and ends at a name boundary.
 */
#include "report.h"

#include <algorithm>

#include "text/i18n.h"

namespace vessora {
namespace {

bool sep(char c) { return c == '/' || c == '\\'; }
// ASCII letters only: the bytes of other letters are compared unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// A character that may continue a folder name: a match must not stop in the middle of one.
bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// text at i spells pat, separators matching either separator; letters ignore case where
// the system does (a drive-letter path).
bool matchAt(std::string_view text, size_t i, std::string_view pat, bool fold) {
  if (i + pat.size() > text.size()) return false;
  for (size_t j = 0; j < pat.size(); j++) {
    char a = text[i + j], b = pat[j];
    if (sep(a) && sep(b)) continue;
    if (fold ? lower(a) != lower(b) : a != b) return false;
  }
  return true;
}

bool endsName(std::string_view text, size_t i) { return i >= text.size() || !nameChar(text[i]); }

}  // namespace

// At each position the home folder is tried before the names. With home /home/ann and name ann,
// /home/ann/x becomes ~/x, in /srv/ann/x only ann is replaced, and /home/anna stays, because the
// match would end inside a longer name.
std::string redact(std::string_view text, const std::string& home, const std::vector<std::string>& names) {
  std::string h = home;
  while (h.size() > 1 && sep(h.back())) h.pop_back();
  bool drive = h.size() >= 2 && h[1] == ':';
  bool useHome = h.size() > 1;  // "/" as home would turn every path into "~"
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (useHome && (i == 0 || !nameChar(text[i - 1])) && matchAt(text, i, h, drive) && endsName(text, i + h.size())) {
      out += '~';
      i += h.size();
      continue;
    }
    if (sep(text[i])) {
      bool hit = false;
      for (auto& n : names) {
        if (n.empty() || !matchAt(text, i + 1, n, true) || !endsName(text, i + 1 + n.size())) continue;
        out += text[i];
        out += "<user>";
        // Consumes the separator and the name but not what follows, so the next separator can
        // start another match.
        i += 1 + n.size();
        hit = true;
        break;
      }
      if (hit) continue;
    }
    out += text[i++];
  }
  return out;
}

std::string report(const ReportInfo& r, const std::string& home, const std::vector<std::string>& names) {
  std::string s = tr("vessora installer report") + "\n";
  s += trf("Installer: {}", r.installer) + "\n";
  s += trf("System: {}", r.system) + "\n";
  s += trf("Port: {}", r.port) + "\n";
  s += trf("Step reached: {}", r.step.empty() ? tr("none") : r.step) + "\n";
  s += trf("Reason: {}", r.reason.empty() ? tr("none given") : r.reason) + "\n";
  if (!r.hint.empty()) s += trf("Hint: {}", r.hint) + "\n";
  s += trf("Full log: {}", r.logPath.empty() ? tr("none") : r.logPath) + "\n";
  if (!r.support.empty()) s += trf("Support file: {}", r.support) + "\n";
  size_t from = r.lines.size() > 60 ? r.lines.size() - 60 : 0;
  s += "\n" + trn("Last line of output:", "Last {} lines of output:", r.lines.size() - from, r.lines.size() - from) + "\n";
  for (size_t i = from; i < r.lines.size(); i++) {
    std::string_view l = r.lines[i];
    while (!l.empty() && (l.back() == ' ' || l.back() == '\r')) l.remove_suffix(1);
    s.append(l);
    s += '\n';
  }
  return redact(s, home, names);
}

}  // namespace vessora
