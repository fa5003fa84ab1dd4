// What shortcuts outside the installer need from the build folder: a launcher that can be
// started directly (Steam execs it), and the desktop entries' icon, copied where the
// desktop looks.
#pragma once
#include <string>

#include "core/error.h"

namespace vessora {

// Gives launcher its run bits where it has read bits. Only a regular file inside
// buildDir, reached without a link on the way, is changed.
Error makeRunnable(const std::string& launcher, const std::string& buildDir);

// Copies the picture (the steamArt icon in the build folder; a PNG) to
// <home>/.local/share/icons/vessora-<name>.png, replacing the copy made before, and returns
// that absolute path; empty when there is no PNG there or it cannot be copied (an entry
// works without its icon).
std::string desktopIcon(const std::string& home, const std::string& name, const std::string& picture);

}  // namespace vessora
