#include "output.h"

#include <re2/re2.h>

#include <climits>

#include "core/paths.h"

namespace vessora {
namespace {

RE2::Options bytesMode() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}
const RE2 stepRe(R"(^\[(\d+)/(\d+)\]\s*(.+)$)", bytesMode());

long long toCount(const std::string& digits) {
  long long v = 0;
  for (char c : digits) {
    if (v > (LLONG_MAX - (c - '0')) / 10) return LLONG_MAX;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Keeps the last `keep` bytes of s, starting on a whole character, after the cut mark.
void keepTail(std::string& s, size_t keep) {
  size_t from = s.size() - keep;
  while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) from++;
  s.erase(0, from);
  s.insert(0, Output::cutMark);
}

}  // namespace

void Output::reset(const std::string& text) {
  lines.assign(1, "");
  held_ = 0;
  step = steps = 0;
  stepText = text;
}

void Output::endLine() {
  std::string& cur = lines.back();
  if (cur.size() > maxLine) keepTail(cur, maxLine);
  // Most lines are not step lines: only one that starts with "[" is matched.
  size_t lead = 0;
  while (lead < cur.size() && spaceAt(cur, lead)) lead += spaceAt(cur, lead);
  std::string a, b, rest;
  if (lead < cur.size() && cur[lead] == '[' && RE2::FullMatch(trimSpace(cur), stepRe, &a, &b, &rest)) {
    step = toCount(a);
    steps = toCount(b);
    stepText = rest;
  }
  held_ += cur.size();
  lines.emplace_back();
}

void Output::bound() {
  while (lines.size() > maxLines || (held_ > maxHeld && lines.size() > 1)) {
    held_ -= lines.front().size();
    lines.pop_front();
  }
}

void Output::feed(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    std::string* cur = &lines.back();
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\t') {
      cur->append(4, ' ');
      i++;
    } else if (c == '\r') {
      cur->clear();
      i++;
    } else if (c == '\n') {
      endLine();
      i++;
    } else if (c < 0x80) {
      // A run of plain characters at once.
      size_t j = i + 1;
      while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 && s[j] != '\t' && s[j] != '\r' && s[j] != '\n') j++;
      cur->append(s.substr(i, j - i));
      i = j;
    } else {
      // One valid UTF-8 character, or U+FFFD for a byte that does not begin one.
      size_t n = charLen(s, i);
      if (n > 1) cur->append(s.substr(i, n));
      else cur->append("\xEF\xBF\xBD");
      i += n;
    }
    // A line without an end is cut as it grows, at twice the bound so the cost stays linear.
    if (lines.back().size() > 2 * maxLine) keepTail(lines.back(), maxLine);
  }
  bound();
}

std::string LogText::Feed(std::string_view piece) {
  std::string r;
  r.reserve(piece.size());
  for (char c : piece) {
    if (c == '\r') {
      if (!lineStart_) {
        r += '\n';
        crEnded_ = true;
      }
      lineStart_ = true;
      continue;
    }
    if (c == '\n' && crEnded_) {
      crEnded_ = false;
      continue;
    }
    r += c;
    lineStart_ = c == '\n';
    crEnded_ = false;
  }
  return r;
}

std::string logText(std::string_view s) { return LogText().Feed(s); }

}  // namespace vessora
