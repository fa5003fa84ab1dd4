// Commands as argument lists, and the quoting Windows' command line needs for them.
#include "term/term.h"

namespace vessora::term {

Command MakeCommand(std::string name, std::vector<std::string> args) {
  Command c;
  c.name = std::move(name);
  c.args = std::move(args);
  return c;
}

std::string QuoteArg(const std::string& a) {
  // cmd splits at its operators and at , ; = as well: such an argument is quoted whole.
  bool quote = a.empty() || a.find_first_of(" \t&|<>^(),;=") != std::string::npos;
  std::string r;
  if (quote) r += '"';
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      slashes++;
      r += c;
      continue;
    }
    if (c == '"') {
      r.append(slashes + 1, '\\');  // double the run, then escape the quote
    }
    slashes = 0;
    r += c;
  }
  if (quote) {
    r.append(slashes, '\\');  // backslashes before the closing quote are doubled
    r += '"';
  }
  return r;
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string s = QuoteArg(program);
  for (const auto& a : args) {
    s += ' ';
    s += QuoteArg(a);
  }
  return s;
}

}  // namespace vessora::term
