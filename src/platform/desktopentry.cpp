#include "platform/desktopentry.h"

#include "core/paths.h"

namespace vessora {

std::string slug(std::string_view s) {
  std::string r;
  bool dash = false;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
        if (dash && !r.empty()) r += '-';
        dash = false;
        r += l;
      } else {
        dash = true;
      }
      i++;
    } else {
      // Letters outside a-z count as other characters, whatever their case.
      dash = true;
      i++;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
    }
  }
  return r;
}

std::string desktopValue(std::string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\\') r += "\\\\";
    else if (c == '\n') r += "\\n";
    else if (c == '\r') r += "\\r";
    else if (c == '\t') r += "\\t";
    else if (c == ' ' && i == 0) r += "\\s";  // a leading blank would be taken for layout
    else r += c;
  }
  return r;
}

std::string desktopExec(const std::string& path) {
  // Inside double quotes the desktop-entry rules reserve " ` $ and \, which are escaped
  // with a backslash; the value's own parser then reads the backslashes back.
  std::string q = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  // Then the string-value layer, and % starts a field code.
  std::string r;
  for (char c : desktopValue(q)) {
    if (c == '%') r += "%%";
    else r += c;
  }
  return r;
}

std::string desktopEntry(const std::string& name, const std::string& launcher, const std::string& icon) {
  // Through the shell, not the file itself: a build folder's launcher may lack its run bit,
  // and the entry then needs nothing written into the build folder.
  return "[Desktop Entry]\nType=Application\nName=" + desktopValue(name) + "\nExec=/bin/sh " + desktopExec(launcher) +
         "\nPath=" + desktopValue(dirName(launcher)) + (icon.empty() ? "" : "\nIcon=" + desktopValue(icon)) +
         "\nTerminal=false\n";
}

}  // namespace vessora
