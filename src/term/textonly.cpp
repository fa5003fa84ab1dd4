// What a setup prints, made fit for a terminal that is not ours to drive: the user's own.
#include "term/term.h"

namespace vessora::term {

namespace {

constexpr const char* replacement = "\xEF\xBF\xBD";  // U+FFFD

// Bytes of the character a lead byte begins; 0 for a byte that begins none.
size_t lengthOf(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// A continuation byte allowed at position i of a character led by lead: the ranges
// that rule out overlong forms, surrogates and values past U+10FFFF.
bool follows(unsigned char lead, size_t i, unsigned char c) {
  if (i == 1) {
    if (lead == 0xE0) return c >= 0xA0 && c <= 0xBF;
    if (lead == 0xED) return c >= 0x80 && c <= 0x9F;
    if (lead == 0xF0) return c >= 0x90 && c <= 0xBF;
    if (lead == 0xF4) return c >= 0x80 && c <= 0x8F;
  }
  return c >= 0x80 && c <= 0xBF;
}

}  // namespace

TextOnly::State TextOnly::afterEscape(unsigned char c) {
  if (c == '[') return csi;
  if (c == ']') return osc;
  if (c == 'P' || c == 'X' || c == '^' || c == '_') return string;
  if (c >= 0x20 && c <= 0x2F) return intermediate;
  if (c < 0x20) return escape;  // a control inside: dropped, the sequence goes on
  return ground;                // ESC c, ESC 7 and the like end here
}

std::string TextOnly::Feed(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (unsigned char c : piece) {
    switch (state_) {
      case ground: break;
      case escape: state_ = afterEscape(c); continue;
      case intermediate:
        if (c >= 0x30 && c <= 0x7E) state_ = ground;
        else if (c == 0x1B) state_ = escape;
        continue;
      case csi:
        if (c >= 0x40 && c <= 0x7E) state_ = ground;
        else if (c == 0x1B) state_ = escape;
        else if (c < 0x20 || c > 0x7E) state_ = ground;  // broken off; the byte itself goes too
        continue;
      case osc:
      case string:
        // Dropped to its end however long it grows: nothing of it is held.
        if (c == 0x07 && state_ == osc) state_ = ground;
        else if (c == 0x1B) state_ = stringEscape;
        continue;
      case stringEscape:
        if (c == '\\') state_ = ground;
        else if (c != 0x1B) state_ = afterEscape(c);  // a new sequence ends the string
        continue;
    }
    // Ground: text, and the start of what is not.
    if (!utf8_.empty()) {
      unsigned char lead = static_cast<unsigned char>(utf8_[0]);
      if (follows(lead, utf8_.size(), c)) {
        utf8_ += static_cast<char>(c);
        if (utf8_.size() == lengthOf(lead)) {
          // U+0080..U+009F are the C1 controls, written in UTF-8: dropped like raw ones.
          if (!(lead == 0xC2 && static_cast<unsigned char>(utf8_[1]) < 0xA0)) out += utf8_;
          utf8_.clear();
        }
        continue;
      }
      out += replacement;  // a character cut short
      utf8_.clear();
    }
    if (c == 0x1B) state_ = escape;
    else if (c == '\t' || c == '\n') out += static_cast<char>(c);
    else if (c < 0x20 || c == 0x7F) {}
    else if (c < 0x80) out += static_cast<char>(c);
    else if (lengthOf(c)) utf8_ = static_cast<char>(c);
    else out += replacement;  // raw C1 bytes (0x9B, a CSI to some terminals) among them
  }
  return out;
}

std::string TextOnly::Flush() {
  std::string out = utf8_.empty() ? "" : replacement;
  utf8_.clear();
  state_ = ground;
  return out;
}

}  // namespace vessora::term
