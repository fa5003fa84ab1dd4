// The desktop on Windows: launchers through cmd, the default program through the shell,
// the Windows Forms folder dialog and shortcuts through PowerShell.
#include <windows.h>

#include "text/i18n.h"
#include "core/paths.h"
#include "platform/platform.h"

namespace vessora::plat {

bool hasDisplay() { return true; }

// Per-monitor DPI comes through the window itself.
double desktopScale() { return 0; }

// A GUI program gets no console signals; the window's close request is the only one.
std::atomic<bool>& onCloseSignals() {
  static std::atomic<bool> never{false};
  return never;
}

CloseWake::CloseWake(std::function<void()>) {}
CloseWake::~CloseWake() = default;

const std::vector<std::string>& launcherExts() {
  static const std::vector<std::string> exts{".cmd", ".lnk", ".bat"};
  return exts;
}

term::Command launcherCommand(const std::string& p) {
  term::Command c = term::MakeCommand("cmd", {"/c", "start", "", baseName(p)});
  c.dir = dirName(p);
  return c;
}

term::Command openCommand(const std::string& path) {
  return term::MakeCommand("rundll32", {"url.dll,FileProtocolHandler", path});
}

Result<term::Command> folderDialog(const std::string& title) {
  // Wine and stripped-down systems have none: the installer's own folder screen serves.
  if (lookPath("powershell").empty()) return fail("No folder dialog is available: PowerShell is missing.");
  // The answer comes back in UTF-8 whatever the console's code page.
  term::Command c = term::MakeCommand(
      "powershell", {"-NoProfile", "-STA", "-Command",
                     "[Console]::OutputEncoding = [Text.Encoding]::UTF8; Add-Type -AssemblyName "
                     "System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; $d.Description "
                     "= $env:PICK_TITLE; if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }"});
  c.extraEnv["PICK_TITLE"] = title;
  return c;
}

Result<std::string> makeShortcuts(const std::vector<std::string>& launchers, const std::string&, const std::string&) {
  std::string targets;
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
  if (!rc) return fail(rc.error());
  if (*rc != 0) return fail("exit status " + std::to_string(*rc));
  return tr("The shortcuts are on your desktop.");
}

}  // namespace vessora::plat
