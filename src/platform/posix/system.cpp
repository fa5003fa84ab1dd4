// The system's answers about drives and folders on Linux (statfs and its file system
// magic numbers are Linux's).
#include "platform/system.h"

#include <sys/statfs.h>

#include <cstdio>
#include <cstdlib>

namespace vessora::plat {

// Answers the questions of system.h where there is no registry: the registry and guarded-folder
// calls return empty at once, while the file system name comes from statfs and the languages from
// the environment, both read afresh on each call with no state kept.
std::optional<uint32_t> regNumber(const std::string&) { return std::nullopt; }
std::vector<std::string> regValueNames(const std::string&) { return {}; }
std::vector<std::string> guardedFolders() { return {}; }

std::string fileSystemName(const std::string& path) {
  struct statfs s;
  if (statfs(path.c_str(), &s) != 0) return "";
  // The kinds a build cares about; others by number.
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0x4d44: return "vfat";
    case 0x2011BAB0: return "exfat";
    case 0xEF53: return "ext4";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x01021994: return "tmpfs";
    case 0x5346544e: return "ntfs";
    case 0x794c7630: return "overlayfs";
    // An unlisted magic number comes back as lowercase hex, so 0x6969 gives "0x6969".
    default: return "0x" + [&] {
      char buf[20];
      std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(s.f_type));
      return std::string(buf);
    }();
  }
}

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> r;
  if (const char* l = std::getenv("LANGUAGE"); l && *l) {
    std::string list = l;
    for (size_t at = 0;;) {
      size_t c = list.find(':', at);
      // With no colon left, c is npos and substr stops at the end. "de::en" gives "de" and "en";
      // the empty part is dropped.
      if (std::string part = list.substr(at, c - at); !part.empty()) r.push_back(part);
      if (c == std::string::npos) break;
      at = c + 1;
    }
  }
  // The first variable that is set and not empty wins.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v && *v) {
      r.push_back(v);
      break;
    }
  return r;
}

}  // namespace vessora::plat
