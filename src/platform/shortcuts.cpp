// Shortcuts' needs from the build folder: run bits for launchers Steam starts directly,
// and the desktop entries' own copy of the port's icon.
#include "platform/shortcuts.h"

#include <filesystem>

#include "core/paths.h"
#include "platform/files.h"

namespace vessora {

namespace fs = std::filesystem;

Error makeRunnable(const std::string& launcher, const std::string& buildDir) {
  fs::path rel = fs::path(pathOf(launcher)).lexically_relative(pathOf(buildDir));
  if (rel.empty() || *rel.begin() == "..") return Error(launcher + ": not in the build folder");
  // Each step from the build folder down, so that no link leads the change elsewhere.
  std::string at = buildDir;
  for (auto it = rel.begin(); it != rel.end(); ++it) {
    at = joinPath(at, it->string());
    auto kind = factsAt(at).kind;
    bool last = std::next(it) == rel.end();
    if (kind != (last ? PathFacts::file : PathFacts::folder)) return Error(at + ": not a plain " + (last ? "file" : "folder"));
  }
  std::error_code ec;
  auto perms = fs::symlink_status(pathOf(launcher), ec).permissions();
  if (ec) return Error(launcher + ": " + ec.message());
  unsigned mode = static_cast<unsigned>(perms & fs::perms::mask);
  unsigned runnable = mode | ((mode & 0444) >> 2);
  return runnable == mode ? Error() : setMode(launcher, runnable);
}

std::string desktopIcon(const std::string& home, const std::string& name, const std::string& picture) {
  if (picture.empty() || home.empty()) return "";
  auto bytes = readSmallFile(picture, 16u << 20);
  if (!bytes || !bytes->starts_with("\x89PNG\r\n\x1a\n")) return "";  // desktops read PNG, not JPEG
  std::string dir = joinPath(home, ".local", "share", "icons");
  if (makeFolders(dir)) return "";
  std::string to = joinPath(dir, "vessora-" + name + ".png"), tmp;
  // Written beside it and renamed over it: a link standing there is replaced, never followed.
  auto f = File::temp(dir, "vessora-" + name + ".", ".tmp", tmp);
  if (!f) return "";
  Error e = f->write(*bytes);
  Error closed = f->close();
  if (!e) e = closed;
  if (!e) e = setMode(tmp, 0644);
  if (!e) e = replaceFile(tmp, to);
  if (e) {
    removeFile(tmp);
    return "";
  }
  return to;
}

}  // namespace vessora
