// What the system tells of the places a build may go: numbers and value names in the
// registry, the user's own folders, and the kind of file system under a path.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vessora::plat {

// A REG_DWORD value named ROOT\key path\value name; nullopt elsewhere and on any failure.
std::optional<uint32_t> regNumber(const std::string& p);
// The names of the values under ROOT\key path; empty elsewhere and on any failure.
std::vector<std::string> regValueNames(const std::string& key);
// The user's folders that Windows' Controlled folder access guards by default
// (Documents, Pictures, Videos, Music, Desktop, Favorites); empty elsewhere.
std::vector<std::string> guardedFolders();
// The file system of the drive path is on, by the system's name for it ("NTFS",
// "FAT32", "exFAT", "ext4", "vfat"...); empty when it cannot be told. path must exist.
std::string fileSystemName(const std::string& path);
// The user's languages for messages, most wanted first, as the system spells them:
// Windows' preferred UI languages ("de-DE", "zh-CN"); elsewhere LANGUAGE's colon list,
// then the first set of LC_ALL, LC_MESSAGES and LANG ("pt_BR.UTF-8", "C").
std::vector<std::string> preferredLanguages();

}  // namespace vessora::plat
