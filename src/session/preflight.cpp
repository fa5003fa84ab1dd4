// What the start screen can tell of the build folder before a build begins.
#include <filesystem>

#include "game/buildfolder.h"
#include "text/i18n.h"
#include "session.h"
#include "core/paths.h"
#include "platform/files.h"

namespace vessora {

namespace {

// The characters of s that also stand in set, each once, in set's order.
std::vector<std::string> rejected(const std::string& path, const std::string& set) {
  std::vector<std::string> r;
  for (size_t i = 0; i < set.size();) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(set[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    std::string ch = set.substr(i, n);
    i += n;
    if (path.find(ch) != std::string::npos) r.push_back(ch);
  }
  return r;
}

}  // namespace

std::string spaceWarning(double freeBytes, double needBytes) {
  return trf("Only {} are free on this drive; a build needs about {}.", sizeText(freeBytes), sizeText(needBytes));
}

Preflight checkRoot(const Manifest& m, const std::string& repoDir) {
  namespace fs = std::filesystem;
  Preflight p;
  if (auto bad = rejected(repoDir, m.pathRejects); !bad.empty()) {
    for (auto& b : bad) b = trf("\u201c{}\u201d", b);
    p.problem = trf("The setup does not take {} in the build folder's path: choose another folder.", anyOf(bad));
    return p;
  }
  // The nearest folder that exists: the build folder is made from there.
  std::string dir = repoDir;
  std::error_code ec;
  for (;;) {
    fs::file_status s = fs::status(pathOf(dir), ec);
    if (fs::is_directory(s)) break;
    if (fs::exists(s)) {
      p.problem = trf("The build folder cannot be made: {} is a file.", dir);
      return p;
    }
    std::string up = dirName(dir);
    if (up.empty() || up == dir) {
      p.problem = tr("The build folder cannot be made: no folder on its path exists.");
      return p;
    }
    dir = up;
  }
  // Only writing tells: permissions, read-only drives and policies all show there.
  std::string probe;
  auto f = File::temp(dir, ".vessora-probe-", "", probe);
  if (!f) {
    p.problem = trf("The build folder cannot be written: {}.", f.error().message());
    return p;
  }
  (void)f->close();
  removeFile(probe);
  fs::space_info sp = fs::space(pathOf(dir), ec);
  unsigned long long need = m.space << 20;
  if (!ec && sp.available != static_cast<std::uintmax_t>(-1) && sp.available < need)
    p.warnings.push_back(spaceWarning(static_cast<double>(sp.available), static_cast<double>(need)));
  for (auto& w : folderWarnings(m, repoDir, folderFacts(dir))) p.warnings.push_back(w);
  for (auto& w : p.warnings) p.warning += (p.warning.empty() ? "" : " ") + w;
  return p;
}

}  // namespace vessora
