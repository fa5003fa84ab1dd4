#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Rules for single manifest values; each returns what is wrong, worded to follow the
// value's name ("`accent` must be ...").
namespace vessora::port {

using Why = std::optional<std::string>;

Why repoProblem(const std::string& repo);           // "owner/name"
Why accentProblem(const std::string& accent);       // #rrggbb
Why refProblem(const std::string& ref);             // a branch, tag or commit in an archive address
// True when ref reads as a branch: not 40 hexadecimal digits (a commit), not refs/tags/...
// and not a version such as v2.1.0 (a tag). A branch's content moves under the players.
bool movingRef(const std::string& ref);
Why dirProblem(const std::string& dir);             // a folder under the build root
Why artProblem(const std::string& path);            // a picture inside the build folder (steamArt)
Why folderNameProblem(const std::string& name);     // one folder name (game.steam)
Why registryProblem(const std::string& value);      // HKLM\key\value
Why programProblem(const std::string& program);     // the first element of a setup command
Why choiceIdProblem(const std::string& id);         // joined with commas into {choices}
std::vector<std::string> filesProblems(const std::string& entry);  // game.files: alternatives split by |
std::vector<std::string> placeholderProblems(const std::string& arg);
// Problems of the play pattern, each with true for an error, false for a warning.
std::vector<std::pair<std::string, bool>> playProblems(const std::string& play);
// The files of the build folder a setup command's arguments name: its script ("setup.sh"
// of ["sh", "setup.sh", "{game}"]).
std::vector<std::string> setupFiles(const std::vector<std::string>& command);
// Launchers the play pattern stands for ("P*" gives "P.sh" and "P.cmd").
std::vector<std::string> launcherExamples(const std::string& play);
// Why a keep pattern takes from the port what is its own: every file of the build folder,
// a file of setupFiles or a launcher (each a path relative to the build folder).
Why keepTakesThePorts(const std::string& pattern, const std::vector<std::string>& setup,
                      const std::vector<std::string>& launchers);

}  // namespace vessora::port
