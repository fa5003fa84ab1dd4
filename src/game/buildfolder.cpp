/*
 * Gathers what the system says about the places around a build folder, then turns it into ready
 * sentences. folderFacts does the asking, of the environment, the registry and the file system;
 * folderWarnings works from its arguments alone, so it can be given made-up facts. It leans on
 * inside to decide whether a synced or guarded folder holds the build folder. Synced folders are
 * collected without checking that they exist, since one that does not contain the path changes
 * nothing.
 */
#include "buildfolder.h"

#include <algorithm>

#include "text/i18n.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace vessora {
namespace {

// folderFacts asks defenderPolicy for the on/off value before this key, but reads the protected
// list here only.
const char* defender = "HKLM\\SOFTWARE\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\Controlled Folder Access";
const char* defenderPolicy =
    "HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\Controlled Folder Access";

// Counts UTF-8 characters by skipping continuation bytes: "é" is C3 A9, and A9 & 0xC0 is 0x80, so
// it counts once. The byte length would overstate such a path against maxPath.
size_t characters(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The file system's name as people know it, when it is one without links or large files.
std::string limitedFileSystem(const std::string& fs) {
  // Lower case first, so FAT32 and fat32 match alike. An empty or unlisted name gives "", which
  // folderWarnings takes as no finding.
  std::string l = lower(fs);
  if (l == "vfat" || l == "fat32" || l == "fat" || l == "msdos") return "FAT32";
  if (l == "exfat") return "exFAT";
  return "";
}

void addSynced(FolderFacts& f, const std::string& folder, const std::string& service) {
  if (folder.empty()) return;
  std::string c = cleanPath(folder);
  // The first service to name a folder keeps it. The match is exact, so spellings that differ in
  // case stay as two entries; folderWarnings stops at its first hit, so they still give one
  // warning.
  for (auto& [d, s] : f.synced)
    if (d == c) return;
  f.synced.emplace_back(c, service);
}

}  // namespace

bool inside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::string p = cleanPath(path), d = cleanPath(folder);
  // Windows ignores case and takes either slash, so both sides are folded: C:/Build matches
  // c:\build.
  if constexpr (windows) {
    p = lower(p);
    d = lower(d);
    std::replace(p.begin(), p.end(), '/', '\\');
    std::replace(d.begin(), d.end(), '/', '\\');
  }
  if (p == d) return true;
  // A folder still ending in a separator, such as /, needs only the prefix: for /home in /, p[1]
  // is 'h' and the test below would fail.
  if (!d.empty() && (d.back() == '/' || d.back() == '\\')) return p.starts_with(d);
  // The separator after the prefix keeps neighbours apart: /home/ab starts with /home/a, but p[7]
  // is 'b', so it is not inside.
  return p.size() > d.size() && p.starts_with(d) && (p[d.size()] == '/' || (windows && p[d.size()] == '\\'));
}

FolderFacts folderFacts(const std::string& dir) {
  FolderFacts f;
  // OneDrive says where it is in the environment of every program the user starts, and in
  // its registry key per account.
  for (const char* v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) addSynced(f, plat::getEnv(v), "OneDrive");
  if constexpr (windows) {
    addSynced(f, plat::regValue("HKCU\\Software\\Microsoft\\OneDrive\\UserFolder"), "OneDrive");
    addSynced(f, plat::regValue("HKCU\\Software\\Microsoft\\OneDrive\\Accounts\\Personal\\UserFolder"), "OneDrive");
    for (int i = 1; i <= 9; i++)
      addSynced(f, plat::regValue("HKCU\\Software\\Microsoft\\OneDrive\\Accounts\\Business" + std::to_string(i) + "\\UserFolder"),
                "OneDrive");
  }
  // The others by the places their clients use.
  if (std::string home = plat::homeDir(); !home.empty()) {
    // Service names are stored untranslated and go through tr in folderWarnings; trNoop only marks
    // the one that is a phrase.
    for (auto [name, service] : {std::pair{"OneDrive", "OneDrive"}, {"Dropbox", "Dropbox"}, {"Google Drive", "Google Drive"},
                                 {"iCloudDrive", "iCloud Drive"}, {"iCloud Drive", "iCloud Drive"},
                                 {"Library/Mobile Documents", "iCloud Drive"}, {"Library/CloudStorage", trNoop("a cloud drive")}})
      addSynced(f, joinPath(home, name), service);
  }
  if constexpr (windows) {
    // Google Drive for desktop shows as a drive of its own with "My Drive" at its top.
    for (char d = 'D'; d <= 'Z'; d++) addSynced(f, std::string(1, d) + ":\\My Drive", "Google Drive");
    // A policy value wins even when it is 0; the local one counts only when there is none.
    // Anything but 1 leaves guarding false.
    auto on = plat::regNumber(std::string(defenderPolicy) + "\\EnableControlledFolderAccess");
    if (!on) on = plat::regNumber(std::string(defender) + "\\EnableControlledFolderAccess");
    f.guarding = on && *on == 1;
    if (f.guarding) {
      f.guarded = plat::guardedFolders();
      for (auto& p : plat::regValueNames(std::string(defender) + "\\ProtectedFolders")) f.guarded.push_back(p);
    }
    // A missing value counts as off. Outside Windows this flag and guarding keep their false
    // defaults, so neither warning appears there.
    auto lp = plat::regNumber("HKLM\\SYSTEM\\CurrentControlSet\\Control\\FileSystem\\LongPathsEnabled");
    f.longPathsOff = !lp || *lp == 0;
  }
  f.fileSystem = plat::fileSystemName(dir);
  return f;
}

std::vector<std::string> folderWarnings(const Manifest& m, const std::string& repoDir, const FolderFacts& f) {
  std::vector<std::string> w;
  // The order of synced decides which service is named when several contain the path.
  for (auto& [folder, service] : f.synced) {
    if (!inside(repoDir, folder)) continue;
    w.push_back(trf("The build folder is inside {}, which would sync every file the build makes: choose a folder outside it.",
                    tr(service)));
    break;
  }
  if (f.guarding)
    for (auto& g : f.guarded) {
      if (!inside(repoDir, g)) continue;
      w.push_back(trf("Windows' Controlled folder access guards {}, where the build folder is: choose a folder outside it, or "
                      "allow the installer in Windows Security.",
                      baseName(cleanPath(g))));
      break;
    }
  // The limit is on the build folder's own path, and a path of exactly maxPath characters passes.
  if (f.longPathsOff && characters(repoDir) > m.maxPath)
    w.push_back(trf("The build folder's path is {} characters long and Windows' long paths are off: choose a shorter one, "
                    "such as C:\\vessora.",
                    characters(repoDir)));
  if (std::string fs = limitedFileSystem(f.fileSystem); m.needsLinks && !fs.empty())
    w.push_back(trf("The build folder's drive is {}, which has no links and no files over 4 GB, and this port needs them: "
                    "choose a folder on another drive.",
                    fs));
  // In UTF-8 every byte of a non-ASCII character is 0x80 or more, so bytes can be tested singly.
  // Without the cast a signed char would never reach 0x80.
  if (m.asciiPath && std::any_of(repoDir.begin(), repoDir.end(), [](char c) { return c == ' ' || static_cast<unsigned char>(c) >= 0x80; }))
    w.push_back(trf("The build folder's path holds blanks or letters outside A to Z, which this port's setup cannot take: "
                    "choose a plain one, such as {}.",
                    windows ? "C:\\vessora" : "~/vessora"));
  return w;
}

}  // namespace vessora
