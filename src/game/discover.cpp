/*
 * Looks for an installed game in the manifest's registry values, then under its folder name in
 * each Steam library. findGame returns at the first hit, while searchTrace goes through the same
 * places to the end and words what it finds with folderVerdict. Each has its own copy of the order
 * and of the trimming of trailing backslashes, so a change to one needs the same change in the
 * other.
 */
#include <re2/re2.h>

#include <fstream>
#include <sstream>

#include "discover.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora {

static const RE2 vdfPath(R"re("path"\s+"([^"]+)")re");

std::vector<std::string> steamLibrariesFrom(const std::vector<std::string>& roots) {
  std::vector<std::string> libs;
  for (auto& root : roots) {
    if (root.empty() || !isDir(root)) continue;
    // The root goes in before its list is opened, so it counts even when the file cannot be read.
    // Repeats are kept: a list naming its own root yields it twice.
    libs.push_back(root);
    std::ifstream f(pathOf(joinPath(root, "steamapps", "libraryfolders.vdf")), std::ios::binary);
    std::stringstream ss;
    if (f) ss << f.rdbuf();
    std::string text = ss.str();
    re2::StringPiece in(text);
    std::string v;
    // Each match moves in past itself, which ends the loop. in only views text, so text must
    // outlive it.
    while (RE2::FindAndConsume(&in, vdfPath, &v)) {
      std::string un;
      for (size_t i = 0; i < v.size(); i++) {
        un += v[i];
        // Keeps one backslash of each escaped pair: D:\\Games in the file becomes D:\Games.
        if (v[i] == '\\' && i + 1 < v.size() && v[i + 1] == '\\') i++;
      }
      libs.push_back(un);
    }
  }
  return libs;
}

std::vector<std::string> steamLibraries() { return steamLibrariesFrom(plat::steamRoots()); }

std::pair<std::string, std::string> Manifest::findGame() const {
  for (auto& ref : game.registry) {
    std::string v = plat::regValue(ref);
    while (!v.empty() && v.back() == '\\') v.pop_back();
    if (isGame(v)) return {v, trNoop("Found on this computer")};
  }
  if (!game.steam.empty()) {
    for (auto& lib : steamLibraries()) {
      std::string d = joinPath(lib, "steamapps", "common", game.steam);
      if (isGame(d)) return {d, trNoop("Found in your Steam library")};
    }
  }
  return {"", ""};
}

// The results are phrases, not sentences, because searchTrace also sets them after "which".
std::string folderVerdict(const Manifest& m, const std::string& dir) {
  if (dir.empty()) return tr("none");
  if (!isDir(dir)) return fileExists(dir) ? tr("is a file, not a folder") : tr("does not exist");
  if (m.isGame(dir)) return tr("holds the game");
  return trf("is there, without {}", m.filesText());
}

std::vector<Place> searchTrace(const Manifest& m) {
  std::vector<Place> r;
  for (auto& ref : m.game.registry) {
    plat::RegRead v = plat::regRead(ref);
    while (!v.value.empty() && v.value.back() == '\\') v.value.pop_back();
    std::string where = tr("Registry value");
    if (v.state == plat::RegRead::absent) r.push_back({where, ref, tr("absent")});
    else if (v.state == plat::RegRead::unreadable) r.push_back({where, ref, tr("could not be read")});
    else if (m.isGame(v.value)) r.push_back({where, ref, trf("holds {}, the game", v.value), true});
    else r.push_back({where, ref, trf("holds {}, which {}", v.value, folderVerdict(m, v.value))});
  }
  if (m.game.steam.empty()) return r;
  auto roots = plat::steamRoots();
  // steamLibrariesFrom drops missing roots silently, so they are reported here, from the same
  // roots.
  for (auto& root : roots)
    if (!root.empty() && !isDir(root)) r.push_back({tr("Steam folder"), root, tr("does not exist")});
  for (auto& lib : steamLibrariesFrom(roots)) {
    std::string d = joinPath(lib, "steamapps", "common", m.game.steam);
    r.push_back({trf("Steam library {}", lib), d, folderVerdict(m, d), m.isGame(d)});
  }
  return r;
}

}  // namespace vessora
