#include <re2/re2.h>

#include <climits>

#include "app.h"
#include "paths.h"

namespace vessora {
namespace {

RE2::Options bytesMode() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}
const RE2 stepRe(R"(^\[(\d+)/(\d+)\]\s*(.+)$)", bytesMode());

constexpr size_t maxLines = 5000;

long long toCount(const std::string& digits) {
  long long v = 0;
  for (char c : digits) {
    if (v > (LLONG_MAX - (c - '0')) / 10) return LLONG_MAX;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void App::out(std::string_view s, File* logf, uint64_t myGen) {
  if (logf && logf->isOpen()) {
    std::string l(s);
    for (auto& c : l)
      if (c == '\r') c = '\n';
    (void)logf->write(l);  // a full disk costs the log, not the build
  }
  std::lock_guard lock(mu);
  if (myGen != gen) return;  // an earlier build winding down: its output is its log's only
  std::string* cur = &lines.back();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\t') {
      cur->append(4, ' ');
      i++;
    } else if (c == '\r') {
      cur->clear();
      i++;
    } else if (c == '\n') {
      std::string t = trimSpace(*cur);
      std::string a, b, rest;
      if (RE2::FullMatch(t, stepRe, &a, &b, &rest)) {
        step = toCount(a);
        steps = toCount(b);
        stepText = rest;
      }
      lines.emplace_back();
      cur = &lines.back();
      i++;
    } else if (c < 0x80) {
      *cur += static_cast<char>(c);
      i++;
    } else {
      // One valid UTF-8 character, or U+FFFD for a byte that does not begin one.
      size_t n = charLen(s, i);
      if (n > 1) cur->append(s.substr(i, n));
      else cur->append("\xEF\xBF\xBD");
      i += n;
    }
  }
  while (lines.size() > maxLines) lines.pop_front();
}

}  // namespace vessora
