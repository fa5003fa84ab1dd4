/*
 * Puts a shortcut for each launcher where the desktop can show it. On Windows one PowerShell run
 * makes them all; elsewhere an entry file is written into every target folder, with slug shaping
 * its name and desktopExec its Exec value. Success or failure is reported only through msg.
 */
#include <filesystem>

#include "app.h"
#include "paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {

// A separator is only remembered in dash and written before the next kept character, so runs
// collapse and none leads or trails: "My Game: 2!" gives "my-game-2". Text without ASCII letters
// or digits gives an empty string.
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

// The order matters: the second pass must double the backslashes the quoting added, so $ becomes
// \$ and then \\$, and a backslash in the path ends up as four.
std::string desktopExec(const std::string& path) {
  // Inside double quotes the desktop-entry rules reserve " ` $ and \, which are escaped
  // with a backslash; the value's own parser then reads the backslashes back.
  std::string q = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  // The string-value layer of the entry file unescapes "\\" once more.
  std::string r;
  for (char c : q) {
    if (c == '\\') r += "\\\\";
    else if (c == '\n') r += "\\n";
    else if (c == '%') r += "%%";  // field codes start with %
    else r += c;
  }
  return r;
}

void App::desktop() {
  if constexpr (windows) {
    std::string targets;
    // The paths travel in an environment variable, so quotes in them cannot alter the script,
    // which splits them at |, a character Windows file names cannot hold.
    for (size_t i = 0; i < launchers.size(); i++) targets += (i ? "|" : "") + launchers[i];
    auto c = term::MakeCommand(
        "powershell",
        {"-NoProfile", "-Command",
         "$d = [Environment]::GetFolderPath('Desktop'); foreach ($t in $env:TARGETS -split '[|]') { $s = "
         "(New-Object -ComObject WScript.Shell).CreateShortcut((Join-Path $d "
         "([IO.Path]::GetFileNameWithoutExtension($t) + '.lnk'))); $s.TargetPath = $t; $s.WorkingDirectory = "
         "Split-Path $t; $s.Save() }"});
    c.extraEnv["TARGETS"] = targets;
    auto rc = c.Run();
    if (!rc) msg = "Could not make the shortcuts: " + rc.error().message();
    else if (*rc != 0) msg = "Could not make the shortcuts: exit status " + std::to_string(*rc);
    else msg = "The shortcuts are on your desktop.";
    return;
  }
  std::string home = plat::homeDir();
  if (home.empty()) home = ".";
  std::vector<std::string> folders{joinPath(home, ".local", "share", "applications")};
  std::string out;
  // Asks for the desktop folder because its name can be localized; without a usable answer only
  // the applications folder is written to.
  auto rc = term::MakeCommand("xdg-user-dir", {"DESKTOP"}).Run(&out);
  if (rc && *rc == 0) {
    std::string d = trimSpace(out);
    if (!d.empty() && isDir(d)) folders.push_back(d);
  }
  for (auto& l : launchers) {
    std::string name = baseName(l);
    name.resize(name.size() - extOf(l).size());
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + desktopExec(l) +
                        "\nPath=" + dirName(l) + "\nTerminal=false\n";
    for (auto& f : folders) {
      std::error_code ec;
      std::filesystem::create_directories(f, ec);
      std::string file = joinPath(f, m.name() + "-" + slug(name) + ".desktop");
      auto out = File::create(file, 0755);
      Error err = out ? out->write(entry) : out.error();
      if (out && !err) err = out->close();
      // The umask may have cut the mode given at creation, and some desktops refuse to launch an
      // entry that is not executable.
      if (!err) err = setMode(file, 0755);
      // The first failure ends the loop; entries already written stay.
      if (err) {
        msg = "Could not make the shortcuts: " + err.message();
        return;
      }
    }
  }
  msg = "The shortcuts are in your applications menu and on the desktop.";
}

}  // namespace vessora
