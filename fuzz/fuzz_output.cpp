// The cleaner and the output model over a byte stream cut at fuzzed points: the pieces
// clean to what the whole does, and the lines hold no line breaks, are UTF-8 and stay
// within their bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output.h"
#include "paths.h"
#include "term/term.h"

#include "check.h"

using namespace vessora;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the cuts; the rest is the stream (short enough that no
  // unfinished sequence reaches the hold limits).
  size_t step = 1 + data[0] % 64, offset = data[1];
  std::string s(reinterpret_cast<const char*>(data + 2), std::min<size_t>(size - 2, 4000));
  std::string whole = term::Clean(s);
  term::Cleaner c;
  std::string joined;
  Output o;
  for (size_t at = 0; at < s.size();) {
    size_t n = std::min(s.size() - at, step + (at == 0 ? offset % 7 : 0));
    std::string piece = c.Feed(std::string_view(s).substr(at, n));
    joined += piece;
    o.feed(piece);
    at += n;
  }
  std::string rest = c.Flush();
  joined += rest;
  o.feed(rest);
  if (joined != whole) {
    for (unsigned char ch : joined) std::fprintf(stderr, "%02x", ch);
    std::fprintf(stderr, "\n");
    for (unsigned char ch : whole) std::fprintf(stderr, "%02x", ch);
    std::fprintf(stderr, "\n");
  }
  check(joined == whole);
  check(o.lines.size() <= Output::maxLines && !o.lines.empty());
  for (auto& l : o.lines) {
    check(l.find('\r') == std::string::npos && l.find('\n') == std::string::npos);
    std::string noNul = l;  // NUL is a character too; validUTF8 only replaces it for drawing
    std::erase(noNul, '\0');
    check(validUTF8(noNul) == noNul);
    check(l.size() <= 2 * Output::maxLine + Output::cutMark.size());
  }
  return 0;
}
