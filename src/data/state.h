// What the installer remembers between runs (state.json): the folders, the picked choices,
// the last build, the game copy's file stamps.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vessora {

// What is known of one file of the game copy: its hash, valid while size and time match.
struct FileStamp {
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds, by the file system's clock
  std::string sha256;
  bool operator==(const FileStamp&) const = default;
};
using Stamps = std::map<std::string, FileStamp>;  // by full path

struct State {
  std::string root, game, built;
  // nullopt: never set or cleared with "Select none" (written as null); an empty
  // list came from unticking the last entry (written as []).
  std::optional<std::vector<std::string>> picked;
  // The hashed files of the chosen copy (key "hashes", written only when there are some).
  Stamps hashes;
  // false: the installer never updates itself (key "selfUpdate", for players whose package
  // manager updates it); written only then.
  bool selfUpdate = true;

  const std::vector<std::string>& pickedList() const {
    static const std::vector<std::string> none;
    return picked ? *picked : none;
  }
};

constexpr size_t maxStateBytes = 64 * 1024;

// Applies the file's keys over st; a missing, unreadable, damaged or oversized (over
// maxStateBytes) file changes nothing and is left as it is, and a key of the wrong type
// is skipped on its own.
void readState(const std::string& path, State& st);
// The same over the file's text.
void parseState(std::string_view text, State& st);
// The exact bytes save writes.
std::string stateJSON(const State& st);
// Whether a path can be kept in the file as it is (JSON holds UTF-8 only).
bool keepable(std::string_view path);
// Writes the file through a temporary file and a rename, so it is never half written. A
// folder or a file stamp whose path is not keepable is left out; the rest is written.
Error saveState(const std::string& path, const State& st);

}  // namespace vessora
