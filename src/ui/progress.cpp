/*
 * Builds the progress texts for downloading and unpacking, passing the sentences through trf and
 * trn and formatting sizes and counts here.
 */
#include "ui/progress.h"

#include <algorithm>

#include "text/i18n.h"

namespace vessora {

namespace {

// "1 204": thousands apart, as the unpack line shows them.
std::string grouped(size_t n) {
  std::string d = std::to_string(n), r;
  for (size_t i = 0; i < d.size(); i++) {
    // A space goes where a multiple of three digits remains: 1234567 gives "1 234 567". Testing i
    // keeps "123456" from starting with one.
    if (i && (d.size() - i) % 3 == 0) r += ' ';
    r += d[i];
  }
  return r;
}

}  // namespace

std::string sizeText(double b) {
  if (b < 1e6) return decimal(b / 1e3, 0) + " KB";
  if (b < 1e9) return decimal(b / 1e6, 1) + " MB";
  return decimal(b / 1e9, 2) + " GB";
}

std::string downloadLine(const std::string& repo, long long got, long long total, double perSecond) {
  std::string s;
  if (total > 0) {
    // An unknown total never reaches this division. The quotient is cut, not rounded, so 999 of
    // 1000 shows 99.
    long long pct = std::min(100LL, got * 100 / total);
    s = trf("Downloading {}: {} of {} ({} %)", repo, sizeText(static_cast<double>(got)), sizeText(static_cast<double>(total)),
            pct);
  } else {
    s = trf("Downloading {}: {}", repo, sizeText(static_cast<double>(got)));
  }
  if (perSecond > 0) s += " \u00b7 " + trf("{}/s", sizeText(perSecond));
  return s;
}

std::string unpackLine(const std::string& name, size_t done, size_t all) {
  return trn("Unpacking {}: {} of {} file", "Unpacking {}: {} of {} files", all, name, grouped(done), grouped(all));
}

}  // namespace vessora
