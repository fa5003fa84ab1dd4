// Paths and text by this system's rules: cleaning, joining and splitting paths, UTF-8 and
// white space, and durations in words.
#pragma once
#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vessora {

#ifdef _WIN32
inline constexpr bool windows = true;
inline constexpr char sep = '\\';
#else
inline constexpr bool windows = false;
inline constexpr char sep = '/';
#endif

// Lexical clean with this platform's rules: no "." elements, ".." resolved,
// no doubled or trailing separators; an empty path becomes ".".
std::string cleanPath(std::string_view p);
// Joins the non-empty elements with the separator and cleans the result.
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c, std::string_view d);
// Last path element ("" for an empty path); on Windows both separators end an element.
std::string baseName(std::string_view p);
// Everything before the last element, cleaned.
std::string dirName(std::string_view p);
// From the last "." of the last element to the end, or "".
std::string extOf(std::string_view p);
bool isSep(char c);

std::string lower(std::string_view s);            // ASCII lower case
std::string trimSpace(std::string_view s);        // white space at both ends (ASCII and Unicode)
size_t spaceAt(std::string_view s, size_t i);     // length of a white-space character at s[i], or 0
bool isBlank(std::string_view s);                 // nothing but white space
// s with every byte that does not begin a valid UTF-8 character replaced by U+FFFD.
std::string validUTF8(std::string_view s);
// s to show: every control character (C0, DEL, C1) and every byte that does not begin a
// valid UTF-8 character becomes U+FFFD, so that a name or a text from elsewhere can
// neither hide nor steer anything on a screen, a terminal or a log.
std::string printable(std::string_view s);
// Length of the UTF-8 character at s[i]; 1 for a byte that does not begin a valid one.
size_t charLen(std::string_view s, size_t i);
// The code point u (below U+110000) in UTF-8.
std::string utf8Char(uint32_t u);
// The pieces of s between any of the delimiter bytes, empty ones kept: n delimiters give
// n + 1 pieces, so "" gives one empty piece.
std::vector<std::string> splitAt(std::string_view s, std::string_view delims);
bool startsWith(std::string_view s, std::string_view p);
bool endsWith(std::string_view s, std::string_view p);

// A file-system path from UTF-8 text, converted as UTF-8 whatever the system's code page.
std::filesystem::path pathOf(std::string_view utf8);
// The UTF-8 text of a path (string() would use the ANSI code page on Windows, and throw).
std::string utf8Of(const std::filesystem::path& p);

// Elapsed time as 45s, 3m0s, 1h2m5s.
std::string duration(long long seconds);
std::string megabytes(unsigned long long b);  // rounded up: "3 MB"


}  // namespace vessora
