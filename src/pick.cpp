#include <thread>

#include "app.h"
#include "paths.h"
#include "platform/platform.h"
#include "term/term.h"

namespace vessora {

std::string trimPicked(std::string s) {
  s = trimSpace(s);
  if (s.size() >= 2)
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

void App::pickFolder(const std::string& title, std::function<void(std::string)> then) {
  term::Command c;
  if constexpr (windows) {
    c = term::MakeCommand("powershell", {"-NoProfile", "-STA", "-Command",
                                         "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object "
                                         "System.Windows.Forms.FolderBrowserDialog; $d.Description = $env:PICK_TITLE; "
                                         "if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }"});
  } else if (!plat::lookPath("zenity").empty()) {
    c = term::MakeCommand("zenity", {"--file-selection", "--directory", "--title", title});
  } else if (!plat::lookPath("kdialog").empty()) {
    c = term::MakeCommand("kdialog", {"--getexistingdirectory", plat::homeDir(), "--title", title});
  } else {
    msg = "No folder dialog is available: install zenity or kdialog.";
    return;
  }
  c.extraEnv["PICK_TITLE"] = title;
  std::thread([this, c, then = std::move(then)] {
    std::string out;
    auto rc = c.Run(&out);
    if (!rc || *rc != 0) return;
    std::string p = trimPicked(out);
    if (p.empty()) return;
    std::lock_guard l(mu);
    later.push_back([then, p] { then(p); });
  }).detach();
}

void App::chooseGame() {
  pickFolder("The folder " + m.game.name + " is installed in", [this](std::string p) {
    if (m.isGame(p)) {
      st.game = p;
      found = "Chosen by you";
      msg.clear();
    } else {
      msg = "That folder has no " + m.filesText() + ". Pick the one the game is installed in.";
    }
  });
}

void App::chooseRoot() {
  pickFolder("Where to build it", [this](std::string p) {
    st.root = p;
    findLaunchers();
  });
}

}  // namespace vessora
