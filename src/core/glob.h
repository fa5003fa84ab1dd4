// Patterns of file names, as the manifest writes them: matching, checking and listing.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vessora {

// Shell-style match of a whole name: "*" any run (not crossing a separator), "?" one
// character, "[...]" a set with ranges and "^" for negation. On POSIX a backslash
// escapes the next character; on Windows it is a separator. A malformed pattern matches nothing.
bool globMatch(std::string_view pattern, std::string_view name);
bool hasMeta(std::string_view s);
// False for a pattern globMatch would refuse (an unclosed or empty set, a trailing escape).
bool globWellFormed(std::string_view pattern);
// A short name the pattern matches ("Corvane*" gives "Corvane"), for showing what a
// pattern stands for; empty for a malformed one.
std::string globExample(std::string_view pattern);
// Paths under base matching pattern (relative, may hold folder elements), sorted.
// base is taken literally; only pattern is a pattern.
std::vector<std::string> globFiles(const std::string& base, const std::string& pattern);

}  // namespace vessora
