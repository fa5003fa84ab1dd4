// The port's manifest (launcher.json): its types, the reader that checks every value, and
// the values chosen for this system.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace vessora {

// Images in the build folder that Steam shows for a shortcut; empty: none.
struct SteamArt {
  std::string grid, hero, logo, icon;  // relative to the build folder
};

struct GameInfo {
  std::string name;
  std::vector<std::string> files;
  std::string steam;
  std::vector<std::string> registry;
};

struct Source {
  std::string repo, ref, dir;
  std::string sha256;  // optional: the unpacked tree's hash the archive must have
};

struct Choice {
  std::string id, label, note;
  bool operator==(const Choice&) const = default;
};

// A version of the game a copy may be: the hash of one of its files tells it.
struct GameVersion {
  std::string file;    // relative to the game folder, either separator
  std::string sha256;  // lower-case hexadecimal
  std::string name;    // "Corvane Uprising 1.2"
  bool ok = true;      // the port builds from it
};

// A sentence for a failed build whose output matches a pattern (RE2).
struct Hint {
  std::string match, says;
};

// Sentences every port gets unless it words them itself (key "texts"). Unset: the
// installer's own; empty: hidden (for the kind: the sentences go without a name).
struct PortTexts {
  std::optional<std::string> subtitle, chooseHint, doneHint, kind;
  bool operator==(const PortTexts&) const = default;
};

// A port's own texts in one language (key "translations"), shaped as the plain keys;
// whatever is left out shows as the plain text.
struct ManifestText {
  std::string title;
  std::map<std::string, std::string> note;     // by system name, as the plain "note"
  std::string gameName;                        // "game": {"name": ...}
  std::map<std::string, Choice> choices;       // by choice id: its label and note
  std::map<std::string, std::string> versions; // by the plain version name
  std::map<std::string, std::string> hints;    // by the hint's pattern: what it says
  PortTexts texts;                             // blank ones are left as the plain ones
  bool operator==(const ManifestText&) const = default;
};

struct Manifest {
  std::string title, repo, accent;
  std::map<std::string, std::string> note;
  GameInfo game;
  std::vector<Source> sources;
  // More archive bases laid out like the main one (key "mirrors"), tried in order when it fails.
  std::vector<std::string> mirrors;
  std::string sha256;  // optional: the hash of the port's own archive at the installer's commit
  // minisign public keys whose signature of a release's SHA256SUMS the installer trusts
  // (key "updateKeys"); none: it never updates itself.
  std::vector<std::string> updateKeys;
  // What in the build folder is the player's (key "keep"): patterns relative to it, never
  // replaced or removed by an unpack and backed up before each build.
  std::vector<std::string> keep;
  std::map<std::string, std::vector<std::string>> setup;
  std::string play;
  std::vector<Choice> choices;
  // Free space a build needs, in megabytes (key "space"); characters the setup does not
  // take in the build folder's path (key "pathRejects").
  unsigned long long space = 10240;
  std::string pathRejects;
  // Processor features the port needs, as /proc/cpuinfo names them (key "cpu").
  std::vector<std::string> cpu;
  std::vector<GameVersion> versions;
  std::vector<Hint> hints;
  // Longer build folder paths warn where the system keeps paths short (key "maxPath");
  // the setup needs links and large files ("needsLinks"), or a path of ASCII letters
  // without blanks ("asciiPath").
  unsigned maxPath = 100;
  bool needsLinks = false;
  bool asciiPath = false;
  // Pictures in the build folder for the Steam shortcut (key "steamArt").
  SteamArt steamArt;
  PortTexts texts;
  // The texts above in other languages, by language code ("de", "pt_BR").
  std::map<std::string, ManifestText> translations;

  std::string name() const;
  bool isGame(const std::string& dir) const;
  bool hasFile(const std::string& dir, const std::string& entry) const;
  std::string filesText() const;
  std::vector<std::string> picked(const std::vector<std::string>& ticked) const;
  // (folder, how it was found); both empty when nothing passes.
  std::pair<std::string, std::string> findGame() const;
  // The sentences of PortTexts, in the user's language: the port's where it has them.
  std::string subtitle() const;
  std::string chooseHint() const;
  std::string doneHint() const;
  std::string buildingHeading() const;  // the work screen's heading
  std::string gettingSource() const;    // the step while the sources arrive
  std::string buildMine() const;        // the start screen's button
  // This manifest with its texts in lang ("en": as written), matched as the installer's
  // own catalogs are ("de_AT" takes "de"); nothing else changes.
  Manifest localized(const std::string& lang) const;
};

// The value under the running system's name, else under "default", else empty.
template <class V>
V perOS(const std::map<std::string, V>& m);

Result<Manifest> parseManifest(std::string_view text);  // errors are "launcher.json: ..."
Result<Manifest> loadManifest();                         // the embedded game/launcher.json


}  // namespace vessora
