// The model of a setup's output: its lines and the step counters its step lines set.
#pragma once
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace vessora {

struct Output {
  // The newest lines; the last one is still being built, so there is always one.
  std::deque<std::string> lines{""};
  long long step = 0;
  long long steps = 0;  // 0 until a step line has been seen
  std::string stepText;

  static constexpr size_t maxLines = 5000;
  // One line keeps at most its last maxLine bytes, after the cut mark; all lines
  // together at most maxHeld bytes (the newest lines win).
  static constexpr size_t maxLine = 64 * 1024;
  static constexpr size_t maxHeld = 8 * 1024 * 1024;
  static constexpr std::string_view cutMark = "\u2026 ";

  // The model as a fresh build leaves it.
  void reset(const std::string& text);
  // A cleaned piece of output: tabs become four spaces, CR starts the line again,
  // LF ends it, and bytes that are not UTF-8 become U+FFFD.
  void feed(std::string_view s);

 private:
  void endLine();
  void bound();
  size_t held_ = 0;  // bytes of the finished lines
};

// What the build log gets of cleaned pieces of output, piece by piece: every redraw kept
// as a line of its own, but a CR where a line starts (a redraw that begins with one, a run
// of them, one before an LF) makes no empty line.
class LogText {
 public:
  std::string Feed(std::string_view piece);

 private:
  bool lineStart_ = true;  // nothing of the current line written yet
  bool crEnded_ = false;   // the last line ended at a CR: an LF right after it adds nothing
};
// The same for one piece alone.
std::string logText(std::string_view s);

}  // namespace vessora
