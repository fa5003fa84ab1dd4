// The cleaner, the output model and the terminal's text filter over a byte stream cut at
// fuzzed points: the pieces clean to what the whole does, the lines hold no line breaks,
// are UTF-8 and stay within their bounds, and the terminal gets text only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session/parts/output.h"
#include "core/paths.h"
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
  // What may reach the user's own terminal: the same in pieces as whole, valid UTF-8 with
  // no control but tab and line feed, no C1 control, no escape.
  term::TextOnly wholeText, cutText;
  std::string plain = wholeText.Feed(s);
  plain += wholeText.Flush();
  std::string cut;
  for (size_t at = 0; at < s.size(); at += step) cut += cutText.Feed(std::string_view(s).substr(at, step));
  cut += cutText.Flush();
  check(cut == plain);
  check(validUTF8(plain) == plain);
  for (size_t i = 0; i < plain.size(); i += charLen(plain, i)) {
    unsigned char ch = static_cast<unsigned char>(plain[i]);
    check(ch >= 0x20 || ch == '\t' || ch == '\n');
    check(ch != 0x7F);
    check(!(ch == 0xC2 && i + 1 < plain.size() && static_cast<unsigned char>(plain[i + 1]) < 0xA0));
  }
  return 0;
}
