/*
 * Judges single manifest values as plain strings and keeps no state between calls. An empty
 * optional or an empty list means there is nothing to object to. The checks that return one reason
 * stop at the first that applies, so their order picks the message and lets later tests rely on
 * earlier ones; those that return a list can report several. The path rules share the small
 * helpers at the top, which treat both separators and drive letters alike on every system.
 * setupFiles and launcherExamples turn a setup command and a play pattern into the relative paths
 * that keepTakesThePorts tests a keep pattern against.
 */
#include "port/rules.h"

#include <algorithm>
#include <cctype>

#include "core/glob.h"
#include "core/keep.h"
#include "core/paths.h"
#include "port/check.h"
#include "core/winnames.h"

namespace vessora::port {

namespace {

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// Spelled out as ASCII ranges, so the locale cannot let other letters in. An empty string fails,
// which is how the callers refuse a missing part.
bool nameChars(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
  });
}

// Path elements, split at both separators: manifests are written for every system.
std::vector<std::string> elements(const std::string& p) { return splitAt(p, "/\\"); }

// Takes "/x", "\x" and "\\server\x", and whatever has a colon second, so "C:x" without a separator
// counts too.
bool absolute(const std::string& p) {
  return (!p.empty() && (p[0] == '/' || p[0] == '\\')) || (p.size() >= 2 && p[1] == ':');
}
// Looks for a whole ".." element: "a..b" passes, while "a/../b" is refused although it would end
// up inside.
bool climbs(const std::string& p) {
  auto els = elements(p);
  return std::find(els.begin(), els.end(), "..") != els.end();
}
bool hasPatternChars(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

}  // namespace

Why repoProblem(const std::string& repo) {
  auto slash = repo.find('/');
  // Exactly one slash is allowed, with a valid name on each side: "a/b/c", "/b" and "a/" all fail.
  // The test for a missing slash must come first, since the later ones compute positions from it.
  if (slash == std::string::npos || repo.find('/', slash + 1) != std::string::npos || !nameChars(repo.substr(0, slash)) ||
      !nameChars(repo.substr(slash + 1)))
    return "must be \"owner/name\" as in the repository's address, not " + inQuotes(repo);
  std::string name = repo.substr(slash + 1);
  // Both names pass nameChars, because dots are allowed, yet as a path they mean the current or
  // the parent folder.
  if (name == "." || name == "..") return "names no folder: " + inQuotes(repo);
  return std::nullopt;
}

Why accentProblem(const std::string& accent) {
  if (isBlank(accent)) return "is empty: write a colour as #rrggbb, or leave the key out for the default";
  if (!accent.starts_with('#')) return "must be a colour written #rrggbb, with its \"#\", not " + inQuotes(accent);
  std::string h = accent.substr(1);
  bool hex = std::all_of(h.begin(), h.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  // Three digits get a message of their own because they would be taken as a number: "#fa0" is
  // read as #000fa0, and the text suggests #ffaa00.
  if (hex && h.size() == 3)
    return "is read as #000" + h + ", not as a short colour: write all six digits, as in #" + std::string(2, h[0]) +
           std::string(2, h[1]) + std::string(2, h[2]);
  if (!hex || h.size() != 6) return "must be a colour written #rrggbb, not " + inQuotes(accent);
  return std::nullopt;
}

Why refProblem(const std::string& ref) {
  auto bad = [&](const std::string& why) { return inQuotes(ref) + " is not a branch, tag or commit name: " + why; };
  for (char c : ref) {
    // Through unsigned char, bytes of 0x80 and above stay above the blank; where char is signed
    // they would be negative and be refused as control characters.
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f) return bad("it holds a blank or control character");
    if (std::string_view("~^:?*[\\#%").find(c) != std::string_view::npos)
      return bad(std::string("it holds \"") + c + "\"");
  }
  if (ref.find("..") != std::string::npos || ref.find("//") != std::string::npos || ref.find("@{") != std::string::npos ||
      ref == "@")
    return bad("it holds \"..\", \"//\" or \"@{\"");
  if (ref.starts_with('/') || ref.ends_with('/') || ref.ends_with('.') || ref.ends_with(".lock"))
    return bad("it starts or ends with \"/\", or ends with \".\" or \".lock\"");
  // Backslashes were refused above, so this splits at "/" only: "feature/.x" fails here although
  // the whole ref does not start with a dot.
  for (auto& el : elements(ref))
    if (el.starts_with('.')) return bad("a part starts with \".\"");
  return std::nullopt;
}

bool movingRef(const std::string& ref) {
  // As the cache reads refs: only 40 hexadecimal digits are surely a commit.
  if (ref.size() == 40 && std::all_of(ref.begin(), ref.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return false;
  if (ref.starts_with("refs/tags/")) return false;
  // A name that starts as a version does ("v2.1.0", "1.4") is taken for a tag.
  size_t i = ref.starts_with('v') || ref.starts_with('V') ? 1 : 0;
  // A lone "v" has no digit after it and so reads as a branch, like "main". A branch named
  // "2024-fixes" is taken for a tag.
  return !(i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])));
}

Why dirProblem(const std::string& dir) {
  if (absolute(dir)) return "must be a folder inside the build root, not an absolute path: " + inQuotes(dir);
  if (climbs(dir)) return "leaves the build root: " + inQuotes(dir);
  std::string clean = cleanPath(dir);
  if (clean == "." || isBlank(dir)) return "names the build root itself";
  if (!windowsPlainPath(dir) || dir.find_first_of("<>\"|?*") != std::string::npos) return "is a name Windows cannot give a folder: " + inQuotes(dir);
  // Compared in lower case, so "Logs/x" is refused as well. Blank values have returned by now, so
  // there is a first element to look at.
  if (lower(elements(dir)[0]) == "logs") return "is the folder where the installer keeps the build logs";
  return std::nullopt;
}

Why artProblem(const std::string& path) {
  if (absolute(path)) return "must be a file inside the build folder, not an absolute path: " + inQuotes(path);
  if (climbs(path)) return "leaves the build folder: " + inQuotes(path);
  if (isBlank(path)) return "names no file";
  return std::nullopt;
}

Why folderNameProblem(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == ".." || absolute(name))
    return "must be the game's folder name in steamapps/common, not a path: " + inQuotes(name);
  return std::nullopt;
}

// The prefix is compared exactly, so "hklm\" in small letters is refused too.
Why registryProblem(const std::string& value) {
  std::string head = value.substr(0, 5);
  if (head != "HKLM\\" && head != "HKCU\\") {
    if (value.starts_with("HKEY_")) return "must start with HKLM\\ or HKCU\\ (the short names)";
    return "must be HKLM\\key\\value or HKCU\\key\\value, not " + inQuotes(value);
  }
  // The prefix ends with the backslash at index 4. "HKLM\Software" has no other, so it lacks a
  // value; one at index 5 would mean an empty key. "HKLM\Software\Game" has its last at 13 and
  // passes.
  auto last = value.rfind('\\');
  if (last <= 5) return "names a key and no value: write HKLM\\key\\value or HKCU\\key\\value";
  return std::nullopt;
}

// A bare name such as "sh" and an absolute path both pass; only a relative path with a separator,
// such as "./setup.sh", is refused.
Why programProblem(const std::string& program) {
  // The installer looks a program up before the setup starts in the build folder.
  if (!absolute(program) && program.find_first_of("/\\") != std::string::npos)
    return "is looked up on PATH, not in the build folder: run the script through its interpreter, as in "
           "[\"sh\", \"setup.sh\"] or [\"cmd\", \"/c\", \"Setup.cmd\"]";
  return std::nullopt;
}

Why choiceIdProblem(const std::string& id) {
  if (!nameChars(id))
    return "must be letters, digits, \".\", \"-\" or \"_\" (the setup gets the ids joined with commas), not " + inQuotes(id);
  return std::nullopt;
}

std::vector<std::string> filesProblems(const std::string& entry) {
  std::vector<std::string> r;
  if (entry.empty()) return {"is empty"};
  // Each alternative gets at most one message, the first that fits. The empty test leads because
  // back() further down needs at least one character.
  for (auto& alt : splitAt(entry, "|")) {
    if (alt.empty()) r.push_back("has an empty alternative between \"|\" signs");
    else if (absolute(alt) || climbs(alt))
      r.push_back("names a file outside the game folder: " + inQuotes(alt));
    else if (!hasPatternChars(alt) && (alt.back() == '/' || alt.back() == '\\'))
      r.push_back("names a folder, " + inQuotes(alt) + ": an entry is a file the game folder holds");
    else if (hasPatternChars(alt) && alt.find_first_of("/\\") != std::string::npos)
      r.push_back("is a pattern with a folder in it, " + inQuotes(alt) +
                  ": patterns match only names in the game folder itself, so it matches nothing");
    else if (hasPatternChars(alt) && !globWellFormed(lower(alt)))
      r.push_back("is not a valid pattern, so it matches nothing: " + inQuotes(alt));
  }
  return r;
}

// Braces around anything but letters and underscores, such as "{}" or "{1}", are left alone as
// ordinary text. The search resumes one character after each "{", so the inner part of "{{gam}" is
// still found.
std::vector<std::string> placeholderProblems(const std::string& arg) {
  static const std::vector<std::string> known{"{game}", "{choices}"};
  std::vector<std::string> r;
  for (size_t i = arg.find('{'); i != std::string::npos; i = arg.find('{', i + 1)) {
    size_t j = i + 1;
    while (j < arg.size() && (std::isalpha(static_cast<unsigned char>(arg[j])) || arg[j] == '_')) j++;
    if (j == i + 1 || j >= arg.size() || arg[j] != '}') continue;
    std::string ph = arg.substr(i, j - i + 1);
    // The exact comparison is case-sensitive, so "{Game}" goes on to be reported; in lower case
    // its distance is 0, and {game} is suggested.
    if (ph == known[0] || ph == known[1]) continue;
    std::string t = "holds `" + ph + "`, which is not a placeholder";
    size_t dg = editDistance(lower(ph), known[0]), dc = editDistance(lower(ph), known[1]);
    // "{gmae}" is one swap from {game} and "{choice}" one letter from {choices}, so both get a
    // suggestion. "{path}" is 3 away from {game} and gets the general hint. A tie goes to {game}.
    if (std::min(dg, dc) <= 2) t += "; did you mean `" + known[dg <= dc ? 0 : 1] + "`?";
    else t += " (the installer fills in {game} and {choices})";
    r.push_back(t);
  }
  return r;
}

// A pattern that is absolute, climbs or names nothing returns that error alone; the other findings
// add up, so one pattern can yield several.
std::vector<std::pair<std::string, bool>> playProblems(const std::string& play) {
  std::vector<std::pair<std::string, bool>> r;
  if (absolute(play)) return {{"must be a pattern inside the build folder, not an absolute path", true}};
  if (climbs(play)) return {{"leaves the build folder (\"..\")", true}};
  if (play.find('\\') != std::string::npos)
    r.emplace_back("separates folders with \"\\\", which escapes the next character on Linux: write \"/\"", false);
  std::vector<std::string> els;
  for (auto& el : elements(play))
    if (!el.empty() && el != ".") els.push_back(el);
  if (els.empty()) return {{"names no file", true}};
  for (auto& el : els)
    if (hasPatternChars(el) && !globWellFormed(el)) r.emplace_back("has " + inQuotes(el) + ", not a valid pattern: it matches nothing", true);
  // Play offers only files with a launcher's extension.
  const std::string& last = els.back();
  auto dot = last.rfind('.');
  std::string ext = dot == std::string::npos ? "" : lower(last.substr(dot));
  // True when a wildcard leaves the extension undecided, as in "P*" or "Play.*"; such patterns are
  // not judged by extension. "Play*.exe" has a fixed one and is refused, and "Play" has none at
  // all.
  bool open = dot == std::string::npos ? hasPatternChars(last) : hasPatternChars(ext);
  static const std::vector<std::string> exts{".cmd", ".bat", ".lnk", ".sh", ".command"};
  if (!open && std::find(exts.begin(), exts.end(), ext) == exts.end())
    r.emplace_back((ext.empty() ? std::string("names a file without an extension") : "ends in " + inQuotes(ext)) +
                       ", which Play never starts: launchers are .cmd, .bat or .lnk files on Windows, "
                       ".sh or .command files elsewhere",
                   true);
  return r;
}

// Works by the look of each argument and never asks whether the file exists. ["cmd", "/c",
// "Setup.cmd"] gives only "Setup.cmd", since "/c" counts as absolute. Separators become "/" and
// leading "./" is dropped, so ".\setup.sh" comes out as "setup.sh".
std::vector<std::string> setupFiles(const std::vector<std::string>& command) {
  std::vector<std::string> r;
  // The program is looked up on PATH, never in the build folder.
  for (size_t i = 1; i < command.size(); i++) {
    std::string a = command[i];
    std::replace(a.begin(), a.end(), '\\', '/');
    while (a.starts_with("./")) a.erase(0, 2);
    // Options, placeholders and paths outside the build folder name none of its files.
    if (a.empty() || a.starts_with('-') || absolute(a) || climbs(a) || a.find('{') != std::string::npos) continue;
    auto slash = a.rfind('/');
    // "Bypass" is a word; "setup.sh" and "tools/build" are files.
    if (slash != std::string::npos || a.find('.') != std::string::npos) r.push_back(a);
  }
  return r;
}

std::vector<std::string> launcherExamples(const std::string& play) {
  if (absolute(play) || climbs(play)) return {};
  std::string example;
  for (auto& el : elements(play)) {
    if (el.empty() || el == ".") continue;
    std::string name = hasPatternChars(el) ? globExample(el) : el;
    // Without an example name for one element no whole path can be built, so the pattern gives no
    // launchers.
    if (name.empty()) return {};
    example += (example.empty() ? "" : "/") + name;
  }
  if (example.empty()) return {};
  auto dot = example.rfind('.');
  // The dot must lie in the last element and not begin it. In "out/Play.sh" it is at 8, past 3 +
  // 1, so the path stays as it is; "tools.d/run" gets both endings. Without a slash, npos + 1
  // wraps to 0, so only a leading dot is ruled out.
  if (dot != std::string::npos && dot > example.rfind('/') + 1) return {example};
  return {example + ".sh", example + ".cmd"};
}

// Reports the widest reason first: a pattern that keeps everything would also match the setup
// files and launchers, and their messages would tell only part of it. Both lists may be empty;
// then only the general test counts.
Why keepTakesThePorts(const std::string& pattern, const std::vector<std::string>& setup,
                      const std::vector<std::string>& launchers) {
  // A pattern that keeps names of every kind, at the top and deep down, keeps them all.
  static const char* anything[] = {"setup.sh", "Setup.cmd", "README", ".gitignore", "Game (vessora).sh",
                                   "src/main.c", "a/b/c.txt", "game/data.pak"};
  const std::vector<std::string> one{pattern};
  // The samples stand in for all files, so each must match: a pattern that takes only names ending
  // in ".sh" fails at "README" and goes on to the tests below.
  if (std::all_of(std::begin(anything), std::end(anything), [&](const char* p) { return keptPath(one, p); }))
    return "keeps every file of the build folder, yours as well: each rebuild writes your new files beside the old "
           "ones as <name>.new, runs the old setup again, and backs up the whole folder with the game's copy; name "
           "only what the player makes (saves, settings)";
  for (auto& f : setup)
    if (keptPath(one, f))
      return "keeps " + inQuotes(f) + ", which the setup runs: a new revision's copy is written beside it as " +
             inQuotes(f + ".new") + " and the old one runs again";
  for (auto& f : launchers)
    if (keptPath(one, f))
      return "keeps " + inQuotes(f) + ", a launcher the setup writes (`play`): every backup holds it, and a "
             "restore puts an old one back over the new";
  return std::nullopt;
}

}  // namespace vessora::port
