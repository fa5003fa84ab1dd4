/*
 * Judges an archive path by its text alone, without touching the disk. The path is cut at either
 * slash, and the first element that fails a test settles the answer.
 */
#include "winnames.h"

#include "paths.h"

namespace vessora {

static bool reservedName(std::string_view el) {
  // Only the part before the first dot counts, less its trailing blanks: "nul .tar.gz" is tested
  // as "nul".
  std::string_view stem = el.substr(0, el.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string s = lower(stem);
  if (s == "con" || s == "prn" || s == "aux" || s == "nul" || s == "conin$" || s == "conout$") return true;
  if (s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] >= '0' && s[3] <= '9') return true;
  // Windows reserves the superscript digits one to three as well (U+00B9, U+00B2, U+00B3).
  if (s.size() == 5 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] == '\xC2' &&
      (s[4] == '\xB9' || s[4] == '\xB2' || s[4] == '\xB3'))
    return true;
  return false;
}

bool windowsPlainPath(std::string_view rel) {
  if (rel.find(':') != std::string_view::npos) return false;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = i;
    while (j < rel.size() && rel[j] != '/' && rel[j] != '\\') j++;
    std::string_view el = rel.substr(i, j - i);
    // Doubled or trailing separators give empty elements, which are skipped. "." and ".." are
    // skipped too, as the trailing dot test would refuse them.
    if (!el.empty() && el != "." && el != "..") {
      if (el.back() == '.' || el.back() == ' ') return false;
      if (reservedName(el)) return false;
    }
    i = j + 1;
  }
  return true;
}

}  // namespace vessora
