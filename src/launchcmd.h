#pragma once
#include <string>

#include "term/term.h"

namespace vessora {
// The hidden child that starts a launcher: cmd's start with an empty title and the file
// name, in the launcher's folder, on Windows; /bin/sh with the full path elsewhere.
term::Command launcherCommand(const std::string& p);
// The hidden child that opens a file, folder or web page with its default program.
term::Command openCommand(const std::string& path);
}  // namespace vessora
