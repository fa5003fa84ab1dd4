// The manifest check for port authors: the installer's own parser first, so the two never
// disagree on what is refused, then the rules a build depends on that the parser leaves
// to run time, and the keys it would silently ignore.
#include "port/check.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include <re2/re2.h>

#include "platform/cpu.h"
#include "core/glob.h"
#include "core/keep.h"
#include "update/signature.h"
#include "text/i18n.h"
#include "text/language.h"
#include "data/manifest.h"
#include "core/paths.h"
#include "port/rules.h"
#include "port/where.h"

namespace vessora::port {

using nlohmann::json;

namespace {

// "$schema" is for editors: the installer ignores it.
const std::vector<std::string> rootKeys{"title", "repo", "company", "accent",  "note",  "game",        "sources",
                                        "setup", "play", "choices", "space", "pathRejects", "mirrors", "sha256", "cpu", "versions", "hints",
                                        "maxPath", "needsLinks", "asciiPath", "steamArt", "texts", "translations", "updateKeys", "keep",
                                        "$schema"};
// These lists are both the test for a known key and the spellings a warning may suggest. A key the
// installer starts to read must be added to its list, or authors are told that it is ignored.
const std::vector<std::string> gameKeys{"name", "files", "steam", "registry"};
const std::vector<std::string> sourceKeys{"repo", "ref", "dir", "sha256"};
const std::vector<std::string> artKeys{"grid", "hero", "logo", "icon"};
const std::vector<std::string> choiceKeys{"id", "label", "note"};
const std::vector<std::string> versionKeys{"file", "sha256", "name", "ok"};
const std::vector<std::string> hintKeys{"match", "says"};
// Checker::texts also walks this list to check the types, so a key added here is checked as a
// string without further code.
const std::vector<std::string> textsKeys{"subtitle", "chooseHint", "doneHint", "kind"};
const std::vector<std::string> translationKeys{"title", "note", "game", "choices", "versions", "hints", "texts"};
const std::vector<std::string> translatedGameKeys{"name"};
const std::vector<std::string> translatedChoiceKeys{"label", "note"};
const std::vector<std::string> systems{"windows", "linux", "darwin", "freebsd", "unix", "default"};
// More mirrors than a source's fetch is likely to reach before it gives up.
constexpr size_t maxMirrors = 5;

// "/sources/1/dir" as sources[1].dir
std::string label(const std::string& ptr) {
  std::string r;
  for (size_t i = 1; i <= ptr.size();) {
    size_t j = ptr.find('/', i);
    if (j == std::string::npos) j = ptr.size();
    std::string el = ptr.substr(i, j - i);
    // `~1` is decoded before `~0`, as JSON Pointer requires: `~01` stands for the text `~1`, and
    // the other order would turn it into a slash.
    for (size_t k; (k = el.find("~1")) != std::string::npos;) el.replace(k, 2, "/");
    for (size_t k; (k = el.find("~0")) != std::string::npos;) el.replace(k, 2, "~");
    // The test for empty is needed because all_of is true for an empty range, and an empty key
    // would be shown as `[]`.
    bool index = !el.empty() && std::all_of(el.begin(), el.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (index) r += "[" + el + "]";
    else r += (r.empty() ? "" : ".") + el;
    i = j + 1;
  }
  return r;
}

// The closest known key, or an empty string when none is close enough to suggest. Case is ignored,
// so `Title` is at distance 0 from `title`.
std::string nearest(const std::string& key, const std::vector<std::string>& known) {
  std::string best;
  // A candidate must stay below this bound: keys of six or more characters may differ by two
  // edits, shorter ones by one, since in a short word two edits would match almost anything. On a
  // tie the earlier name in the list stays.
  size_t bestD = key.size() >= 6 ? 3 : 2;
  for (auto& k : known) {
    size_t d = editDistance(lower(key), lower(k));
    if (d < bestD) {
      bestD = d;
      best = k;
    }
  }
  return best;
}

// Walks the parsed manifest and gathers every finding in problems instead of stopping at the
// first. Values are addressed by JSON pointer throughout, and loc_ turns a pointer into a position
// in the text. It keeps references only, so the text and the Located must outlive it.
class Checker {
 public:
  Checker(std::string_view text, const Located& loc) : text_(text), loc_(loc) {}
  std::vector<Problem> problems;

  // All findings of the walk go through here, where the byte offset becomes the line and column
  // the author sees.
  void add(bool error, size_t offset, std::string t) {
    auto [line, col] = lineColumn(text_, offset);
    problems.push_back({error, line, col, std::move(t)});
  }
  // A pointer with no recorded place gives 0, so the finding lands at the start of the text rather
  // than being lost.
  size_t valueAt(const std::string& ptr) const {
    auto it = loc_.at.find(ptr);
    return it == loc_.at.end() ? 0 : it->second.value;
  }
  // For findings about the key itself, such as a misspelt one. Where no key position is recorded,
  // the position of the value serves.
  size_t keyAt(const std::string& ptr) const {
    auto it = loc_.at.find(ptr);
    if (it == loc_.at.end()) return 0;
    return it->second.key == Spot::none ? it->second.value : it->second.key;
  }
  void error(const std::string& ptr, const std::string& t) { add(true, valueAt(ptr), "`" + label(ptr) + "` " + t); }
  void warn(const std::string& ptr, const std::string& t) { add(false, valueAt(ptr), "`" + label(ptr) + "` " + t); }
  // Warnings do not count here, so checkManifest still adds the parser's refusal to a manifest
  // that has only warnings.
  bool hasErrors() const {
    return std::any_of(problems.begin(), problems.end(), [](const Problem& p) { return p.error; });
  }

  // The member, or null when it is absent or null (as the installer reads both); a
  // missing required member is reported at its object, a null one where it stands.
  const json* member(const json& obj, const std::string& objPtr, const std::string& key, bool required) {
    auto it = obj.find(key);
    if (it != obj.end() && !it->is_null()) return &*it;
    std::string ptr = pointerJoin(objPtr, key);
    if (required && it != obj.end()) error(ptr, "is null, and it is required");
    else if (required) add(true, valueAt(objPtr), "`" + label(ptr) + "` is missing");
    return nullptr;
  }
  bool typed(const json& v, const std::string& ptr, json::value_t want, const char* name) {
    // number_float stands for any number: the JSON library gives 500 an integer type and 0.5 a
    // float type, and both must pass where a number is wanted.
    bool ok = v.type() == want || (want == json::value_t::number_float && v.is_number());
    if (!ok) error(ptr, std::string("must be ") + name + ", not " + article(v));
    return ok;
  }
  static std::string article(const json& v) {
    std::string t = v.type_name();
    if (v.is_null()) return t;
    return (t == "object" || t == "array" ? "an " : "a ") + t;
  }
  // Returns the string only when the caller can go on to test it: whatever is absent, null or
  // mistyped gives nullopt, with any error already reported. A blank string is refused only when
  // the member is required; an optional one comes back as it is, and the caller's own rule must
  // deal with it.
  std::optional<std::string> text(const json& obj, const std::string& objPtr, const std::string& key, bool required) {
    const json* v = member(obj, objPtr, key, required);
    std::string ptr = pointerJoin(objPtr, key);
    if (!v || !typed(*v, ptr, json::value_t::string, "a string")) return std::nullopt;
    std::string s = v->get<std::string>();
    if (required && isBlank(s)) {
      error(ptr, "is empty");
      return std::nullopt;
    }
    return s;
  }
  // Null means absent, null or mistyped alike. Callers simply skip the contents, since an error
  // that is due has been reported by then.
  const json* object(const json& obj, const std::string& objPtr, const std::string& key, bool required) {
    const json* v = member(obj, objPtr, key, required);
    return v && typed(*v, pointerJoin(objPtr, key), json::value_t::object, "an object") ? v : nullptr;
  }
  const json* array(const json& obj, const std::string& objPtr, const std::string& key, bool required) {
    const json* v = member(obj, objPtr, key, required);
    return v && typed(*v, pointerJoin(objPtr, key), json::value_t::array, "an array") ? v : nullptr;
  }
  // Strings of an array; null elements read as empty, as the installer reads them.
  std::vector<std::pair<std::string, std::string>> strings(const json& arr, const std::string& ptr) {
    // Each string travels with its pointer because mistyped elements are left out: in `["a", 5,
    // "b"]` the second pair is element 2, and its position in the result would name the wrong one.
    // A result shorter than the array tells the caller that something was dropped.
    std::vector<std::pair<std::string, std::string>> r;
    for (size_t i = 0; i < arr.size(); i++) {
      std::string p = pointerJoin(ptr, i);
      if (arr[i].is_null()) r.emplace_back(p, "");
      else if (typed(arr[i], p, json::value_t::string, "a string")) r.emplace_back(p, arr[i].get<std::string>());
    }
    return r;
  }
  // Reports unread keys as warnings, not errors. With systemNames the known keys are platforms,
  // and the wording changes to match.
  void unknownKeys(const json& obj, const std::string& ptr, const std::vector<std::string>& known, bool systemNames) {
    for (auto& [k, v] : obj.items()) {
      if (std::find(known.begin(), known.end(), k) != known.end()) continue;
      std::string near = nearest(k, known);
      std::string t = "`" + k + "` is not " + (systemNames ? "a system name" : "a key");
      if (!near.empty()) t += "; did you mean `" + near + "`?";
      else if (systemNames) t += " (windows, linux, darwin, freebsd, unix or default): it is never used";
      else t += " the installer reads: it is ignored";
      // Points at the key rather than its value, as it is the key that needs correcting.
      add(false, keyAt(pointerJoin(ptr, k)), t);
    }
  }

  void run(const json& doc);

 private:
  std::string_view text_;
  const Located& loc_;
  // Filled while setup and play are checked, and read when the keep patterns are compared with the
  // port's own files.
  std::vector<std::string> setupFiles_, launchers_;  // what of the build folder is the port's
  void game(const json& g);
  void sources(const json& root, const std::string& portDir);
  void hashValue(const json& o, const std::string& ptr);
  bool setup(const json& s);
  void choices(const json& root, bool passed);
  void diagnosis(const json& root);
  void versions(const json& root);
  void hints(const json& root);
  void translations(const json& root);
  void texts(const json& obj, const std::string& objPtr);
  // The members of a translation's obj keyed by what the plain keys hold (choice ids,
  // version names, hint patterns): a key with no plain counterpart is never used.
  void keyedBy(const json& obj, const std::string& ptr, const std::set<std::string>& plain, const char* what);
};

// The order matters in three places: repo gives the folder that sources must not reuse, setup
// tells choices whether {choices} is passed, and setup and play name the files that keep is
// compared with. Moving a later check ahead of these would make it work on empty data.
void Checker::run(const json& doc) {
  if (!doc.is_object()) {
    add(true, valueAt(""), "a manifest is a JSON object, not " + article(doc));
    return;
  }
  unknownKeys(doc, "", rootKeys, false);
  // The parsed document holds one value for each key, so repeats can be reported only from what
  // was recorded while the text was read.
  for (auto& [ptr, at] : loc_.repeated) add(false, at, "`" + label(ptr) + "` is given twice; the last one counts");
  text(doc, "", "title", true);
  text(doc, "", "company", false);
  // Stays empty when repo is missing or refused, and then sources compares no folder with the
  // port's. For `owner/game` it becomes `game`.
  std::string portDir;
  if (auto repo = text(doc, "", "repo", true)) {
    if (auto why = repoProblem(*repo)) error("/repo", *why);
    else portDir = repo->substr(repo->find('/') + 1);
  }
  if (auto accent = text(doc, "", "accent", false))
    if (auto why = accentProblem(*accent)) error("/accent", *why);
  if (const json* note = object(doc, "", "note", false)) {
    unknownKeys(*note, "/note", systems, true);
    for (auto& [k, v] : note->items())
      if (!v.is_null()) typed(v, pointerJoin("/note", k), json::value_t::string, "a string");
  }
  if (const json* g = object(doc, "", "game", true)) game(*g);
  sources(doc, portDir);
  bool passed = false;
  if (const json* s = object(doc, "", "setup", true)) passed = setup(*s);
  if (auto play = text(doc, "", "play", true)) {
    // Each play problem brings its own severity, so add is called directly instead of error or
    // warn.
    for (auto& [bad, isError] : playProblems(*play)) add(isError, valueAt("/play"), "`play` " + bad);
    launchers_ = launcherExamples(*play);
  }
  choices(doc, passed);
  if (const json* space = member(doc, "", "space", false))
    if (typed(*space, "/space", json::value_t::number_float, "a number") && !(space->get<double>() >= 0))
      error("/space", "must be a number of megabytes, 0 or more");
  text(doc, "", "pathRejects", false);
  if (const json* art = object(doc, "", "steamArt", false)) {
    unknownKeys(*art, "/steamArt", artKeys, false);
    for (auto& k : artKeys)
      if (auto p = text(*art, "/steamArt", k.c_str(), false)) {
        if (auto why = artProblem(*p)) error("/steamArt/" + k, *why);
        // Steam finds the copies by their .png names and reads them as PNG.
        else if (lower(extOf(*p)) != ".png") warn("/steamArt/" + k, "is not a .png file, and Steam is given the copy under a .png name");
      }
  }
  // The empty pointer means the manifest's root, so this checks the hash at `/sha256`; sources
  // uses the same method for each entry.
  hashValue(doc, "");
  if (const json* mirrors = array(doc, "", "mirrors", false)) {
    // A null element arrives as an empty string and so fails the test of the prefix like any other
    // bad base.
    for (auto& [ptr, base] : strings(*mirrors, "/mirrors"))
      if (!base.starts_with("https://") && !base.starts_with("http://") && !base.starts_with("file://"))
        error(ptr, "must begin with https://, http:// or file://");
    // A host that fails costs up to a quarter of a minute, and a source gives up after two
    // minutes without anything new: the ones far down the list are seldom reached.
    if (mirrors->size() > maxMirrors)
      warn("/mirrors", "lists " + std::to_string(mirrors->size()) + " bases; a source gives up after two minutes without "
                       "progress across all of them, so more than " + std::to_string(maxMirrors) +
                       " are seldom all tried");
  }
  if (const json* keys = array(doc, "", "updateKeys", false))
    for (auto& [ptr, k] : strings(*keys, "/updateKeys"))
      if (auto parsed = parseMinisignKey(k); !parsed)
        error(ptr, "is " + parsed.error().message() + ": give the second line of minisign's .pub file");
  if (const json* keep = array(doc, "", "keep", false)) {
    // A pattern that is refused is not also compared with the port's files. The comparison gives a
    // warning only, because the pattern itself is valid.
    for (auto& [ptr, k] : strings(*keep, "/keep"))
      if (std::string why = keepProblem(k); !why.empty()) error(ptr, why);
      else if (auto much = keepTakesThePorts(k, setupFiles_, launchers_)) warn(ptr, *much);
  } else if (auto it = doc.find("keep"); it == doc.end() || it->is_null()) {  // a wrong type is an error of its own
    add(false, valueAt(""), "`keep` is missing: without it a rebuild may replace the player's saves and settings, "
                            "and none of them are backed up");
  }
  diagnosis(doc);
  texts(doc, "");
  translations(doc);
}

// Serves both the manifest itself, with an empty objPtr, and each translation, with a pointer such
// as `/translations/de`, so both follow the same keys.
void Checker::texts(const json& obj, const std::string& objPtr) {
  const json* t = object(obj, objPtr, "texts", false);
  if (!t) return;
  std::string ptr = pointerJoin(objPtr, "texts");
  unknownKeys(*t, ptr, textsKeys, false);
  for (auto& k : textsKeys) text(*t, ptr, k, false);
}

// Checks each translation for its shape and for keys that match something in the plain manifest.
// What the plain lists contain is gathered first, because translations refer to choices, versions
// and hints by id, name or pattern, not by position.
void Checker::translations(const json& root) {
  const json* all = object(root, "", "translations", false);
  if (!all) return;
  std::set<std::string> ids, names, patterns;
  // Skips mistyped entries silently: choices, versions and hints report those themselves, and a
  // second report would only repeat them.
  auto collect = [&](const char* list, const char* key, std::set<std::string>& into) {
    auto it = root.find(list);
    if (it == root.end() || !it->is_array()) return;
    for (auto& e : *it)
      if (e.is_object() && e.contains(key) && e[key].is_string()) into.insert(e[key].get<std::string>());
  };
  collect("choices", "id", ids);
  collect("versions", "name", names);
  collect("hints", "match", patterns);
  std::vector<std::string> have = embeddedLanguages();
  for (auto& [code, t] : all->items()) {
    std::string ptr = pointerJoin("/translations", code);
    if (normalLanguage(code).empty() || normalLanguage(code) == "C" || normalLanguage(code) == "POSIX")
      add(false, keyAt(ptr), "`" + code + "` is not a language code such as de or pt_BR: it is never used");
    else if (matchLanguage({code}, have) == "en")
      add(false, keyAt(ptr), "`" + code + "` is a language the installer does not speak, so it is never shown (it speaks " +
                                 [&] {
                                   std::string l;
                                   for (auto& h : have) l += (l.empty() ? "" : ", ") + h;
                                   return l;
                                 }() + ")");
    // A warning about the language code does not end the round, so the contents are checked as
    // well. A null translation is passed over like an absent one.
    if (t.is_null() || !typed(t, ptr, json::value_t::object, "an object")) continue;
    unknownKeys(t, ptr, translationKeys, false);
    text(t, ptr, "title", false);
    if (const json* note = object(t, ptr, "note", false)) {
      unknownKeys(*note, ptr + "/note", systems, true);
      for (auto& [k, v] : note->items())
        if (!v.is_null()) typed(v, pointerJoin(ptr + "/note", k), json::value_t::string, "a string");
    }
    if (const json* g = object(t, ptr, "game", false)) {
      unknownKeys(*g, ptr + "/game", translatedGameKeys, false);
      text(*g, ptr + "/game", "name", false);
    }
    // The plain choices are an array, but a translation's are an object keyed by id, so reordering
    // the choices does not move a label to the wrong one.
    if (const json* cs = object(t, ptr, "choices", false)) {
      keyedBy(*cs, ptr + "/choices", ids, "the id of a choice");
      for (auto& [id, c] : cs->items()) {
        std::string cp = pointerJoin(ptr + "/choices", id);
        if (c.is_null() || !typed(c, cp, json::value_t::object, "an object")) continue;
        unknownKeys(c, cp, translatedChoiceKeys, false);
        text(c, cp, "label", false);
        text(c, cp, "note", false);
      }
    }
    // Translated versions and hints have the same shape, an object from plain text to translated
    // text, so one loop checks both. The tuples hold pointers to the sets to avoid copying them.
    for (auto [key, plain, what] : {std::tuple{"versions", &names, "the name of a version"},
                                    std::tuple{"hints", &patterns, "the pattern (`match`) of a hint"}})
      if (const json* o = object(t, ptr, key, false)) {
        keyedBy(*o, pointerJoin(ptr, key), *plain, what);
        for (auto& [k, v] : o->items())
          if (!v.is_null()) typed(v, pointerJoin(pointerJoin(ptr, key), k), json::value_t::string, "a string");
      }
    texts(t, ptr);
  }
}

// With choices `hd` and `music`, a translation for `hdd` draws a warning, as nothing would ever
// look it up.
void Checker::keyedBy(const json& obj, const std::string& ptr, const std::set<std::string>& plain, const char* what) {
  for (auto& [k, v] : obj.items())
    if (!plain.count(k)) add(false, keyAt(pointerJoin(ptr, k)), "`" + k + "` is not " + what + " in this manifest: it is never used");
}

// What the installer checks before a build and says after a failed one.
void Checker::diagnosis(const json& doc) {
  if (const json* cpu = array(doc, "", "cpu", false))
    for (auto& [ptr, f] : strings(*cpu, "/cpu")) {
      if (cpuKnown(f)) continue;
      // A feature's usual name first (SSE3 is pni), then the nearest spelling.
      std::string near = cpuNameFor(f);
      // The spelling is compared only when cpuNameFor knows no name for the feature, so a known
      // alias wins over a name that merely looks similar.
      if (near.empty()) near = nearest(f, cpuNames());
      error(ptr, "names no processor feature the installer knows (names as in Linux's /proc/cpuinfo" +
                     (near.empty() ? std::string(")") : "; did you mean `" + near + "`?)"));
    }
  versions(doc);
  hints(doc);
  // The type is tested before the value is read, so 2.5, -1 and `"260"` are refused without a
  // conversion, while 260 passes.
  if (const json* max = member(doc, "", "maxPath", false))
    if (!max->is_number_unsigned() || max->get<unsigned long long>() < 1 || max->get<unsigned long long>() > 32767)
      error("/maxPath", "must be a whole number of characters from 1 to 32767");
  for (const char* k : {"needsLinks", "asciiPath"})
    if (const json* v = member(doc, "", k, false)) typed(*v, pointerJoin("", k), json::value_t::boolean, "true or false");
}

// Each entry ties the hash of one file to a name and a verdict. Entries are checked one by one,
// then the list as a whole for at least one accepted copy.
void Checker::versions(const json& root) {
  const json* list = array(root, "", "versions", false);
  if (!list) return;
  bool anyOk = false;
  for (size_t i = 0; i < list->size(); i++) {
    std::string ptr = pointerJoin("/versions", i);
    const json& v = (*list)[i];
    if (!typed(v, ptr, json::value_t::object, "an object")) continue;
    unknownKeys(v, ptr, versionKeys, false);
    // A hash describes the content of a single file, so alternatives and patterns are refused
    // first. The general file rules run only on a name that passes this.
    if (auto f = text(v, ptr, "file", true)) {
      if (f->find_first_of("|*?[") != std::string::npos) error(ptr + "/file", "must name one file, without | or a pattern");
      else
        for (auto& why : filesProblems(*f)) error(ptr + "/file", why);
    }
    text(v, ptr, "name", true);
    // Both letter cases are accepted. The length is tested along with the digits because
    // find_first_not_of alone would let a shortened hash through.
    if (auto h = text(v, ptr, "sha256", true))
      if (h->size() != 64 || h->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        error(ptr + "/sha256", "must be the file's SHA-256 as 64 hexadecimal digits (sha256sum prints it)");
    // A missing or mistyped `ok` is its own error: only false ones count as refusals.
    const json* ok = member(v, ptr, "ok", true);
    bool isBool = ok && typed(*ok, ptr + "/ok", json::value_t::boolean, "true or false");
    // An entry without a usable `ok` counts as accepted, so with one false and one `"yes"` only
    // the type error appears. The order of the tests also matters: ok may be null, and it is read
    // only when isBool holds.
    anyOk = anyOk || !isBool || ok->get<bool>();
  }
  // An empty list is fine, as it refuses nothing.
  if (!list->empty() && !anyOk) error("/versions", "has no entry with `ok`: true, so every known copy would be refused");
}

void Checker::hints(const json& root) {
  const json* list = array(root, "", "hints", false);
  if (!list) return;
  for (size_t i = 0; i < list->size(); i++) {
    std::string ptr = pointerJoin("/hints", i);
    const json& h = (*list)[i];
    if (!typed(h, ptr, json::value_t::object, "an object")) continue;
    unknownKeys(h, ptr, hintKeys, false);
    if (auto m = text(h, ptr, "match", true)) {
      // Compiled only to learn whether the pattern is valid. Quiet stops RE2 from logging the
      // failure itself, since it is reported as a finding with its position.
      RE2 re(*m, RE2::Quiet);
      if (!re.ok()) error(ptr + "/match", "is not a valid RE2 pattern: " + re.error());
    }
    text(h, ptr, "says", true);
  }
}

void Checker::game(const json& g) {
  unknownKeys(g, "/game", gameKeys, false);
  text(g, "/game", "name", true);
  // Required, and not empty either: these files are what tells the game's folder from any other.
  // Each entry may have several problems, and all of them are reported.
  if (const json* files = array(g, "/game", "files", true)) {
    if (files->empty()) error("/game/files", "is empty: every folder would pass as the game's");
    for (auto& [ptr, f] : strings(*files, "/game/files"))
      for (auto& why : filesProblems(f)) error(ptr, why);
  }
  if (auto steam = text(g, "/game", "steam", false))
    if (auto why = folderNameProblem(*steam)) error("/game/steam", *why);
  if (const json* reg = array(g, "/game", "registry", false))
    for (auto& [ptr, r] : strings(*reg, "/game/registry"))
      if (auto why = registryProblem(r)) error(ptr, *why);
}

// A pinned hash is 64 hexadecimal digits, as `vessora-port hash` prints it.
void Checker::hashValue(const json& o, const std::string& ptr) {
  // The same rule for the manifest's own archive and each source. The hash is optional here, but
  // one that is present and blank still fails the test of its length.
  if (auto h = text(o, ptr, "sha256", false))
    if (h->size() != 64 || h->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      error(ptr + "/sha256", "must be the 64 hexadecimal digits `vessora-port hash` prints");
}

// Checks each source on its own and, through dirs, that no two of them and not the port itself
// claim the same folder.
void Checker::sources(const json& root, const std::string& portDir) {
  const json* list = array(root, "", "sources", false);
  if (!list) return;
  std::map<std::string, std::string> dirs;  // folder as compared -> where first given
  // An empty string marks the port's own folder. It cannot be mistaken for a source, whose entry
  // holds a pointer such as `/sources/0/dir`, and the message below is chosen by it.
  if (!portDir.empty()) dirs[lower(portDir)] = "";
  for (size_t i = 0; i < list->size(); i++) {
    std::string ptr = pointerJoin("/sources", i);
    const json& s = (*list)[i];
    if (!typed(s, ptr, json::value_t::object, "an object")) continue;
    unknownKeys(s, ptr, sourceKeys, false);
    if (auto repo = text(s, ptr, "repo", true))
      if (auto why = repoProblem(*repo)) error(ptr + "/repo", *why);
    // Dropped again when it is refused, so the advice about branches is given only for a ref that
    // is valid in itself.
    auto ref = text(s, ptr, "ref", true);
    if (ref)
      if (auto why = refProblem(*ref)) {
        error(ptr + "/ref", *why);
        ref.reset();
      }
    hashValue(s, ptr);
    // A null hash counts as none, as elsewhere, so it does not silence the warning about a moving
    // branch.
    auto pin = s.find("sha256");
    if (ref && movingRef(*ref) && (pin == s.end() || pin->is_null()))
      warn(ptr + "/ref", "\"" + *ref + "\" reads as a branch, and a branch's content changes under your players: name a "
                         "tag or a commit, or pin this one with `sha256` (`vessora-port hash` prints it)");
    auto dir = text(s, ptr, "dir", true);
    if (!dir) continue;
    // A refused folder does not enter dirs, so a later source is not accused of clashing with a
    // name that has to change anyway.
    if (auto why = dirProblem(*dir)) {
      error(ptr + "/dir", *why);
      continue;
    }
    // Windows folders ignore case, and both separators are one there.
    std::string key = lower(*dir);
    // Lower case and a single separator make `Libs\SDL` and `libs/sdl` the same key before
    // cleanPath sees it. Only the key is changed; the messages name the member, not this form.
    std::replace(key.begin(), key.end(), '\\', '/');
    key = cleanPath(key);
    // emplace keeps the first entry, so a third source with the same folder is also reported
    // against the first.
    if (auto [it, fresh] = dirs.emplace(key, ptr + "/dir"); !fresh)
      error(ptr + "/dir", it->second.empty() ? "is the port's own folder (the last part of `repo`)"
                                             : "is also the folder of `" + label(it->second) + "`");
  }
}

// True when some command passes {choices}.
bool Checker::setup(const json& s) {
  unknownKeys(s, "/setup", systems, true);
  bool any = false, passed = false;
  for (auto& [k, v] : s.items()) {
    std::string ptr = pointerJoin("/setup", k);
    if (v.is_null() || !typed(v, ptr, json::value_t::array, "an array")) continue;
    // Set before the command's contents are checked: an empty `linux` array gives its own error,
    // but not a second one about having no command. An unknown system name does not count.
    if (std::find(systems.begin(), systems.end(), k) != systems.end()) any = true;
    auto args = strings(v, ptr);
    if (v.empty()) {
      error(ptr, "is empty: there is no program to run");
      continue;
    }
    if (args.size() == v.size() && isBlank(args[0].second)) error(args[0].first, "is empty: it names the program to run");
    else if (auto why = programProblem(args[0].second); why && args[0].first == ptr + "/0") error(args[0].first, *why);
    bool game = false;
    std::vector<std::string> command;
    for (auto& [p, a] : args) command.push_back(a);
    // The files of every system's command are collected together, because a keep pattern applies
    // whichever command runs.
    for (auto& f : port::setupFiles(command)) setupFiles_.push_back(f);
    for (auto& [p, a] : args) {
      // game starts afresh for each command, since each must pass {game}. passed builds up over
      // all of them: one command with {choices} is enough to prevent the warning in choices.
      game = game || a.find("{game}") != std::string::npos;
      passed = passed || a.find("{choices}") != std::string::npos;
      for (auto& why : placeholderProblems(a)) error(p, why);
    }
    // Equal sizes mean no element was dropped as mistyped. Otherwise the missing one might be
    // where {game} was meant to stand, and this error could mislead.
    if (!game && args.size() == v.size())
      error(ptr, "never passes {game}: the setup cannot find the game's files");
  }
  if (!any) add(true, valueAt("/setup"), "`setup` has no command for windows, linux or default");
  return passed;
}

void Checker::choices(const json& root, bool passed) {
  const json* list = array(root, "", "choices", false);
  if (!list) return;
  // Maps each id to the pointer of the choice that first used it, for the message about a
  // duplicate.
  std::map<std::string, std::string> ids;
  for (size_t i = 0; i < list->size(); i++) {
    std::string ptr = pointerJoin("/choices", i);
    const json& c = (*list)[i];
    if (!typed(c, ptr, json::value_t::object, "an object")) continue;
    unknownKeys(c, ptr, choiceKeys, false);
    text(c, ptr, "label", true);
    text(c, ptr, "note", false);
    auto id = text(c, ptr, "id", true);
    if (!id) continue;
    // A refused id is not recorded, so two choices with the same invalid id each get the error
    // about its form and none about the duplicate.
    if (auto why = choiceIdProblem(*id)) error(ptr + "/id", *why);
    else if (auto [it, fresh] = ids.emplace(*id, ptr); !fresh)
      error(ptr + "/id", "is also the id of `" + label(it->second) + "`");
  }
  // Only a warning: the setup still runs, but what the player picks has no effect on it.
  if (!list->empty() && !passed)
    warn("/choices", "are never passed to the setup: no setup command holds {choices}");
}

}  // namespace

// The number of single edits that turn a into b: inserting, removing or replacing a character, or
// swapping two neighbours. Cell d[i][j] holds the distance between the first i characters of a and
// the first j of b, so the answer is the last cell.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // The first column and row are the cost of removing or inserting everything, which the cells
  // after them build on.
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++)
    for (size_t j = 1; j <= b.size(); j++) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of neighbours counts as one edit instead of two. For `paly` and `play`, d[3][3]
      // falls from 2 to d[1][1] + 1 = 1, and the equal last letter keeps it at 1, near enough for
      // nearest to suggest `play`.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Reads the text with positions first, then runs the rules, then asks the installer's parser. Text
// that is not valid JSON gives a single finding, because there is no document to walk. An empty
// result means that neither the rules nor the parser objected.
std::vector<Problem> checkManifest(std::string_view text) {
  auto loc = locate(text);
  if (!loc) {
    size_t at = loc.error().offset;
    std::string why = loc.error().text;
    // A trailing comma is the common slip: name it, where it stands.
    if (at < text.size() && (text[at] == ']' || text[at] == '}')) {
      // Walks back over the blanks before the bracket. In `{"a":1,` followed by a line break and
      // `}`, an error at 8 steps back to the comma at 6, and the finding moves there from the next
      // line.
      size_t c = at;
      while (c > 0 && std::string_view(" \t\r\n").find(text[c - 1]) != std::string_view::npos) c--;
      if (c > 0 && text[c - 1] == ',') {
        at = c - 1;
        why = std::string("a comma before '") + text[loc.error().offset] + "' \u2014 JSON allows none here";
      }
    }
    auto [line, col] = lineColumn(text, at);
    return {Problem{true, line, col, why}};
  }
  // The checker refers to text and loc without copying them; both live until this function
  // returns.
  Checker c(text, *loc);
  c.run(loc->doc);
  // The installer's own verdict: whatever it refuses is refused here too.
  if (auto parsed = parseManifest(text); !parsed && !c.hasErrors()) c.add(true, 0, parsed.error().message());
  // The checks run by topic, so the findings are put in the order of the text. The stable sort
  // leaves those at the same place in the order they were found.
  std::stable_sort(c.problems.begin(), c.problems.end(), [](const Problem& a, const Problem& b) {
    return std::pair(a.line, a.column) < std::pair(b.line, b.column);
  });
  // The move is written out because a member of a local object is not moved on return by itself.
  return std::move(c.problems);
}

// Uses the `file:line:column:` form of compilers, which many editors can turn into a jump to the
// place.
std::string formatProblem(const std::string& file, const Problem& p) {
  return file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " + (p.error ? "error: " : "warning: ") +
         p.text;
}

}  // namespace vessora::port
