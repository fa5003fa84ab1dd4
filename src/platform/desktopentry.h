// Freedesktop desktop entries: the text of one entry and the names of its file.
#pragma once
#include <string>
#include <string_view>

namespace vessora {

// Lower-case letters and digits of s, other runs becoming one "-".
std::string slug(std::string_view s);
// Text of the "Exec=" value that runs this path.
std::string desktopExec(const std::string& path);
// s as a string value of an entry: backslash, line breaks and tabs escaped.
std::string desktopValue(std::string_view s);
// The whole entry for a launcher shown under name, started through /bin/sh as Play starts
// it (so a launcher without its run bit works too); icon, when given, an absolute path.
std::string desktopEntry(const std::string& name, const std::string& launcher, const std::string& icon = "");

}  // namespace vessora
