// The Windows command line: CommandLineToArgvW's rules read the arguments back, and no
// operator of cmd (& | < > ^ ( ) and the delimiters , ; =) stands outside quotes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "term/term.h"

using namespace vessora;

namespace {

// CommandLineToArgvW for the arguments after the program (which is quoted by itself):
// backslashes are literal unless they precede a quote; 2n backslashes + quote give n and
// toggle quoting, 2n+1 give n and a literal quote; "" inside quotes gives one quote.
std::vector<std::string> argvOf(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  // The program name: up to the next blank, quotes toggling, no escapes.
  bool q = false;
  for (; i < line.size() && (q || (line[i] != ' ' && line[i] != '\t')); i++)
    if (line[i] == '"') q = !q;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i >= line.size()) break;
    std::string a;
    q = false;
    while (i < line.size() && (q || (line[i] != ' ' && line[i] != '\t'))) {
      size_t bs = 0;
      while (i < line.size() && line[i] == '\\') bs++, i++;
      if (i < line.size() && line[i] == '"') {
        a.append(bs / 2, '\\');
        if (bs % 2) {
          a += '"';
          i++;
        } else if (q && i + 1 < line.size() && line[i + 1] == '"') {
          a += '"';
          i += 2;
        } else {
          q = !q;
          i++;
        }
      } else {
        a.append(bs, '\\');
        if (i < line.size() && (q || (line[i] != ' ' && line[i] != '\t'))) a += line[i++];
      }
    }
    out.push_back(a);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string cur;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      args.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  args.push_back(cur);
  std::string line = term::CommandLine("C:\\p.exe", args);
  if (argvOf(line) != args) std::abort();
  // cmd toggles quoting at every double quote, escaped or not; no Windows path holds one,
  // so the operator rule is for arguments without them.
  for (auto& a : args)
    if (a.find('"') != std::string::npos) return 0;
  bool q = false;
  for (char c : line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' '))) {
    if (c == '"') q = !q;
    else if (!q && std::string_view("&|<>^(),;=").find(c) != std::string_view::npos) std::abort();
  }
  return 0;
}
