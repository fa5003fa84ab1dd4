// The installer's command line: its flags, their checks and the usage text.
#include "flags.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "core/paths.h"
#include "game/discover.h"

#include "text/i18n.h"

namespace vessora {

// Turns the program's arguments into a Flags value and refuses what it cannot use. parseFlags goes
// first and judges the arguments by themselves; checkFlags then needs its result and the port's
// manifest. Both answer with an exit code, where -1 means go on and 2 means bad usage, and both
// print the usage text after the problem.
std::string usageText() {
  return tr("Usage of vessora-installer:") + "\n  -build\n    \t" +
         tr("start building at once (the game found or chosen before)") + "\n  -shots string\n    \t" +
         tr("render each screen into this folder as a PNG, then quit") + "\n  -own\n    \t" +
         tr("with -shots: draw the screens from this port's own manifest instead of the sample data") +
         "\n  -own-log string\n    \t" + tr("with -shots -own: the work screen from this build log's last step") +
         "\n  -game string\n    \t" +
         tr("the game's folder (it must hold the game's files)") + "\n  -choices string\n    \t" +
         tr("the ids of the choices to build, joined with commas (empty: none)") + "\n  -update\n    \t" +
         tr("update this installer to the port's newest signed release, then quit") + "\n  -self-test\n    \t" +
         tr("check the files built into this installer, print its version, then quit") + "\n";
}

// An empty game means the flag was not given and is not judged. The first problem found ends the
// check, so one run reports one problem.
int checkFlags(const Flags& f, const Manifest& m, std::ostream& err) {
  auto bad = [&](const std::string& problem) {
    err << problem << "\n" << usageText();
    return 2;
  };
  if (!f.game.empty() && !m.isGame(f.game))
    return bad(trf("invalid value \"{}\" for -game: it {}", f.game, folderVerdict(m, f.game)));
  for (auto& id : f.choices.value_or(std::vector<std::string>{})) {
    bool known = std::any_of(m.choices.begin(), m.choices.end(), [&](const Choice& c) { return c.id == id; });
    if (known) continue;
    // The known ids are gathered only for the message; a port without choices leaves the list
    // empty and gets its own wording.
    std::string ids;
    for (auto& c : m.choices) ids += (ids.empty() ? "" : ", ") + c.id;
    return bad(ids.empty() ? trf("invalid value \"{}\" for -choices: this port has no choices", id)
                           : trf("invalid value \"{}\" for -choices: the choices are {}", id, ids));
  }
  return -1;
}

// Only these spellings count, so "yes" or "tRue" fails. On failure b keeps the value it had.
static bool parseBool(const std::string& v, bool& b) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return b = true, true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return b = false, true;
  return false;
}

// Reads from left to right, so a flag given twice keeps its last value. After a problem the result
// still holds the flags read before it, next to exit 2.
FlagResult parseFlags(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagResult r;
  auto bad = [&](const std::string& problem) {
    err << problem << "\n" << usageText();
    r.exit = 2;
    return r;
  };
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    // A lone "-" or an empty argument stops here too, and the length test keeps a[1] below in
    // range. The arguments from here on are not looked at.
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option ends parsing
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
    std::string name = a.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad(trf("bad flag syntax: {}", a));
    std::string value;
    bool hasValue = false;
    // Splits at the first "=" only: "-game=/a=b" gives the name "game" and the value "/a=b".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      out << usageText();
      r.exit = 0;
      return r;
    }
    if (name == "own") {
      // The bare flag means true. A value must be joined with "=": in "-own false" the word
      // "false" is a non-option and ends parsing.
      bool b = true;
      if (hasValue && !parseBool(value, b)) return bad(trf("invalid boolean value \"{}\" for -own: parse error", value));
      r.flags.own = b;
    } else if (name == "own-log") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return bad(tr("flag needs an argument: -own-log"));
        // Takes the next argument whatever it looks like, even one that starts with a dash, and
        // moves i past it.
        value = args[++i];
      }
      // With an error code, a path that cannot be examined counts as no file instead of throwing.
      std::error_code ec;
      if (value.empty()) return bad(tr("invalid value \"\" for -own-log: it names no file"));
      if (!std::filesystem::is_regular_file(pathOf(value), ec))
        return bad(trf("invalid value \"{}\" for -own-log: it is not a build log's file", value));
      r.flags.ownLog = value;
    } else if (name == "update" || name == "self-test") {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return bad(trf("invalid boolean value \"{}\" for -{}: parse error", value, name));
      (name == "update" ? r.flags.update : r.flags.selfTest) = b;
    } else if (name == "build") {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return bad(trf("invalid boolean value \"{}\" for -build: parse error", value));
      r.flags.build = b;
    } else if (name == "game" || name == "choices") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return bad(trf("flag needs an argument: -{}", name));
        value = args[++i];
      }
      if (name == "game") {
        if (value.empty()) return bad(tr("invalid value \"\" for -game: it names no folder"));
        r.flags.game = value;
      } else {
        // Sets the optional even for an empty value, so "-choices=" means no choices rather than
        // the ones ticked before; it also drops an earlier list.
        r.flags.choices.emplace();
        // For "a,b" the commas are found at 1 and then at the end, 3, which gives "a" and "b"; at
        // becomes 4 and the loop stops. "a," gives "a" and an empty id, since at may equal the
        // size.
        for (size_t at = 0; !value.empty() && at <= value.size();) {
          size_t comma = std::min(value.find(',', at), value.size());
          r.flags.choices->push_back(value.substr(at, comma - at));
          at = comma + 1;
        }
      }
    } else if (name == "shots") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return bad(tr("flag needs an argument: -shots"));
        value = args[++i];
      }
      r.flags.shots = value;
    } else {
      return bad(trf("flag provided but not defined: -{}", name));
    }
  }
  // Both only say which tour to draw.
  if (!r.flags.ownLog.empty() && !r.flags.own) return bad(tr("-own-log needs -own"));
  // Waits for the end of the loop so that the flags may come in either order. An empty -shots
  // value counts as missing.
  if (r.flags.own && r.flags.shots.empty()) return bad(tr("-own needs -shots and a folder"));
  return r;
}

}  // namespace vessora
