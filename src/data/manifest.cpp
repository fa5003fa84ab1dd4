/*
 * Turns the JSON text of launcher.json into a Manifest and answers questions about the result.
 * Small readers copy one key each and throw on a wrong type; parseManifest catches those
 * exceptions in one place and returns them as errors, as it does for values of the right type that
 * make no sense. Translations are only stored while parsing; localized() later lays one of them
 * over a copy of the plain texts. The rest picks values for the running system, words sentences
 * for the screens and tests whether a folder holds the game.
 */
#include "manifest.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <set>

#include "core/buildinfo.h"
#include "platform/cpu.h"
#include "core/glob.h"
#include "core/keep.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora {

using nlohmann::json;

namespace {

// A missing key or null leaves the field empty; any other wrong type is an error.
void get(const json& o, const char* key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  out = it->get<std::string>();
}
// Null elements become empty strings instead of being dropped, so the others keep their positions.
void get(const json& o, const char* key, std::vector<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  // The test is needed because a json string or number can be iterated too, as a single element:
  // "files": "a.bin" would pass for a list of one.
  if (!it->is_array()) throw json::type_error::create(302, std::string("type must be array, but is ") + it->type_name() + " (key \"" + key + "\")", &*it);
  for (auto& e : *it) out.push_back(e.is_null() ? std::string() : e.get<std::string>());
}
// The each function also gets null values, unlike in getList, so every caller has to deal with
// null itself.
template <class V, class F>
void getMap(const json& o, const char* key, std::map<std::string, V>& out, F each) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  if (!it->is_object()) throw json::type_error::create(302, std::string("type must be object, but is ") + it->type_name() + " (key \"" + key + "\")", &*it);
  for (auto& [k, v] : it->items()) out[k] = each(v);
}
// The result refers into o or to the shared empty object, so o must outlive it. Callers can read
// keys from it without asking whether the section was there.
const json& objectOrEmpty(const json& o, const char* key) {
  static const json empty = json::object();
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return empty;
  if (!it->is_object()) throw json::type_error::create(302, std::string("type must be object, but is ") + it->type_name() + " (key \"" + key + "\")", &*it);
  return *it;
}
// Unlike get(): a missing key or null stays unset, apart from an empty string.
void getOptional(const json& o, const char* key, std::optional<std::string>& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  out = it->get<std::string>();
}
PortTexts portTexts(const json& o) {
  PortTexts t;
  const json& v = objectOrEmpty(o, "texts");
  getOptional(v, "subtitle", t.subtitle);
  getOptional(v, "chooseHint", t.chooseHint);
  getOptional(v, "doneHint", t.doneHint);
  getOptional(v, "kind", t.kind);
  return t;
}
// A missing key keeps the value out already has, so the default in the struct decides: a version
// without "ok" stays true.
void getBool(const json& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  out = it->get<bool>();
}
// A null element becomes a default-made T; each sees objects only and need not check the type
// again.
template <class T, class F>
void getList(const json& o, const char* key, std::vector<T>& out, F each) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return;
  if (!it->is_array()) throw json::type_error::create(302, std::string("type must be array, but is ") + it->type_name() + " (key \"" + key + "\")", &*it);
  for (auto& e : *it) {
    if (e.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!e.is_object()) throw json::type_error::create(302, std::string("type must be object, but is ") + e.type_name() + " (in \"" + key + "\")", &e);
    out.push_back(each(e));
  }
}

// The pictures are copied into Steam's folders: only files inside the build folder, on
// either system's path syntax. Empty: fine.
std::string artProblem(const std::string& p) {
  if (p.empty()) return "";
  if (p[0] == '/' || p[0] == '\\' || (p.size() >= 2 && p[1] == ':'))
    return "must be a file inside the build folder, not an absolute path: \"" + p + "\"";
  // An embedded NUL would end the path early for system calls that take C strings, so the file
  // opened would not be the one checked here.
  if (p.find('\0') != std::string::npos) return "holds a NUL character";
  // Windows drops a name's trailing dots and spaces: ".. " and "..." climb there too.
  for (auto& el : splitAt(p, "/\\"))
    if (el.find_first_not_of(". ") == std::string::npos && std::count(el.begin(), el.end(), '.') >= 2)
      return "leaves the build folder: \"" + p + "\"";
  if (isBlank(p)) return "names no file";
  return "";
}

}  // namespace

// Stops at the first problem, so a caller gets either a whole Manifest or one error, never a
// half-read one. Keys not asked for here are ignored.
Result<Manifest> parseManifest(std::string_view text) {
  Manifest m;
  try {
    json j = json::parse(text);
    // Valid JSON may also be a bare list, string or null; the readers below look keys up by name
    // and need an object.
    if (!j.is_object()) throw json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(), &j);
    get(j, "title", m.title);
    get(j, "repo", m.repo);
    get(j, "accent", m.accent);
    getMap(j, "note", m.note, [](const json& v) { return v.is_null() ? std::string() : v.get<std::string>(); });
    const json& g = objectOrEmpty(j, "game");
    get(g, "name", m.game.name);
    get(g, "files", m.game.files);
    get(g, "steam", m.game.steam);
    get(g, "registry", m.game.registry);
    getList(j, "sources", m.sources, [](const json& e) {
      Source s;
      get(e, "repo", s.repo);
      get(e, "ref", s.ref);
      get(e, "dir", s.dir);
      get(e, "sha256", s.sha256);
      return s;
    });
    // A null value still makes an entry, with no commands. Under the running system's name, that
    // empty entry is what perOS returns, not the one under "default".
    getMap(j, "setup", m.setup, [](const json& v) {
      std::vector<std::string> r;
      if (v.is_null()) return r;
      if (!v.is_array()) throw json::type_error::create(302, std::string("type must be array, but is ") + v.type_name() + " (in \"setup\")", &v);
      for (auto& e : v) r.push_back(e.is_null() ? std::string() : e.get<std::string>());
      return r;
    });
    get(j, "play", m.play);
    if (auto it = j.find("space"); it != j.end() && !it->is_null()) {
      if (!it->is_number())
        throw json::type_error::create(302, std::string("type must be number, but is ") + it->type_name() + " (key \"space\")", &*it);
      double mb = it->get<double>();
      // Written as a negated comparison so that a value that is not a number would fail as well.
      // Zero is allowed, and fractions are cut off below: 1.5 becomes 1.
      if (!(mb >= 0)) return fail("launcher.json: \"space\" must be a number of megabytes, not " + it->dump());
      // Past a petabyte it means "more than any drive has": kept there, so bytes never overflow.
      m.space = mb > 1e9 ? 1000000000ull : static_cast<unsigned long long>(mb);
    }
    get(j, "pathRejects", m.pathRejects);
    const json& art = objectOrEmpty(j, "steamArt");
    get(art, "grid", m.steamArt.grid);
    get(art, "hero", m.steamArt.hero);
    get(art, "logo", m.steamArt.logo);
    get(art, "icon", m.steamArt.icon);
    // Pairs each key with its field so the error can name the key at fault; the paths are checked
    // only after all four are read.
    for (auto [key, path] : {std::pair{"grid", &m.steamArt.grid}, {"hero", &m.steamArt.hero},
                             {"logo", &m.steamArt.logo}, {"icon", &m.steamArt.icon}})
      if (std::string why = artProblem(*path); !why.empty())
        return fail(std::string("launcher.json: \"steamArt\": \"") + key + "\" " + why);
    get(j, "mirrors", m.mirrors);
    get(j, "sha256", m.sha256);
    get(j, "updateKeys", m.updateKeys);
    get(j, "keep", m.keep);
    for (auto& k : m.keep)
      if (std::string why = keepProblem(k); !why.empty())
        return fail("launcher.json: \"keep\": \"" + k + "\" " + why);
    getList(j, "choices", m.choices, [](const json& e) {
      Choice c;
      get(e, "id", c.id);
      get(e, "label", c.label);
      get(e, "note", c.note);
      return c;
    });
    get(j, "cpu", m.cpu);
    for (auto& f : m.cpu)
      if (!cpuKnown(f)) return fail("launcher.json: \"cpu\": \"" + f + "\" is not a processor feature the installer knows");
    getList(j, "versions", m.versions, [](const json& e) {
      GameVersion v;
      get(e, "file", v.file);
      get(e, "sha256", v.sha256);
      // Upper-case hashes are accepted in the file but kept in lower case, the form GameVersion
      // promises.
      v.sha256 = lower(v.sha256);
      get(e, "name", v.name);
      getBool(e, "ok", v.ok);
      return v;
    });
    getList(j, "hints", m.hints, [](const json& e) {
      Hint h;
      get(e, "match", h.match);
      get(e, "says", h.says);
      return h;
    });
    // Each pattern is compiled here only to find mistakes while the manifest is read; the compiled
    // form is dropped and the text kept. Quiet stops RE2 from logging the error itself, since it
    // goes into the returned message.
    for (auto& h : m.hints) {
      RE2 re(h.match, RE2::Quiet);
      if (!re.ok()) return fail("launcher.json: \"hints\": the pattern " + h.match + " is not valid: " + re.error());
    }
    // Only whole numbers from 0 to 32767 pass: -5, 100.0 and "100" are all refused. The range test
    // comes before the narrowing to unsigned below.
    if (auto it = j.find("maxPath"); it != j.end() && !it->is_null()) {
      if (!it->is_number_unsigned() || it->get<unsigned long long>() > 32767)
        return fail("launcher.json: \"maxPath\" must be a number of characters, not " + it->dump());
      m.maxPath = it->get<unsigned>();
    }
    m.texts = portTexts(j);
    getBool(j, "needsLinks", m.needsLinks);
    getBool(j, "asciiPath", m.asciiPath);
    getMap(j, "translations", m.translations, [](const json& v) {
      ManifestText t;
      if (v.is_null()) return t;
      if (!v.is_object())
        throw json::type_error::create(302, std::string("type must be object, but is ") + v.type_name() + " (in \"translations\")", &v);
      auto text = [](const json& s) { return s.is_null() ? std::string() : s.get<std::string>(); };
      get(v, "title", t.title);
      getMap(v, "note", t.note, text);
      get(objectOrEmpty(v, "game"), "name", t.gameName);
      // The id of each translated choice stays empty, because the map's key already holds it.
      getMap(v, "choices", t.choices, [](const json& c) {
        Choice r;
        if (c.is_null()) return r;
        if (!c.is_object())
          throw json::type_error::create(302, std::string("type must be object, but is ") + c.type_name() + " (in \"choices\")", &c);
        get(c, "label", r.label);
        get(c, "note", r.note);
        return r;
      });
      getMap(v, "versions", t.versions, text);
      getMap(v, "hints", t.hints, text);
      t.texts = portTexts(v);
      return t;
    });
  } catch (const json::exception& e) {
    // Covers both text that is not JSON and each wrong type thrown above, also from inside the
    // lambdas.
    return fail("launcher.json: " + std::string(e.what()));
  }
  return m;
}

Result<Manifest> loadManifest() {
  std::string_view data;
  if (!embedded("game/launcher.json", data)) return fail("game/launcher.json: file does not exist");
  return parseManifest(data);
}

// An entry under the system's own name wins even when its value is empty; "default" is used only
// when that name is absent.
template <class V>
V perOS(const std::map<std::string, V>& m) {
  if (auto it = m.find(plat::osName()); it != m.end()) return it->second;
  if (auto it = m.find("default"); it != m.end()) return it->second;
  return V{};
}
// The template's body is in this file and the header only declares it, so another value type needs
// its own line here or its callers will not link.
template std::string perOS(const std::map<std::string, std::string>&);
template std::vector<std::string> perOS(const std::map<std::string, std::vector<std::string>>&);

// Works on a copy and overwrites only where the translation has text that is not blank. Call it on
// the plain manifest: version names are looked up by their plain wording, which a localized copy
// no longer has.
Manifest Manifest::localized(const std::string& lang) const {
  Manifest r = *this;
  std::vector<std::string> have;
  // Codes are normalized both here and in the loop below, so that the code picked from this list
  // can be found again in translations.
  for (auto& [code, t] : translations) have.push_back(normalLanguage(code));
  std::string pick = lang == "en" ? "en" : matchLanguage({lang}, have);
  if (pick == "en") return r;
  for (auto& [code, t] : translations) {
    if (normalLanguage(code) != pick) continue;
    auto put = [](std::string& to, const std::string& from) {
      if (!isBlank(from)) to = from;
    };
    put(r.title, t.title);
    // This can add entries as well as replace them: a translated note for a system the plain
    // manifest does not list gets its own entry, which perOS then prefers to "default".
    for (auto& [sys, text] : t.note)
      if (!isBlank(text)) r.note[sys] = text;
    put(r.game.name, t.gameName);
    // Only the label and note change. The id stays, so ticks saved or compared by id mean the same
    // in each language.
    for (auto& c : r.choices)
      if (auto it = t.choices.find(c.id); it != t.choices.end()) {
        put(c.label, it->second.label);
        put(c.note, it->second.note);
      }
    for (auto& v : r.versions)
      if (auto it = t.versions.find(v.name); it != t.versions.end()) put(v.name, it->second);
    for (auto& h : r.hints)
      if (auto it = t.hints.find(h.match); it != t.hints.end()) put(h.says, it->second);
    // A blank translation leaves the plain text in place, so a translation can reword a sentence
    // but not hide it.
    for (auto [to, from] : {std::pair{&r.texts.subtitle, &t.texts.subtitle}, {&r.texts.chooseHint, &t.texts.chooseHint},
                            {&r.texts.doneHint, &t.texts.doneHint}, {&r.texts.kind, &t.texts.kind}})
      if (from->has_value() && !isBlank(**from)) *to = **from;
    break;
  }
  return r;
}

// Only an unset text falls back to the installer's sentence; one set to an empty string is
// returned empty, which means hidden. The two hints below work alike.
std::string Manifest::subtitle() const {
  return texts.subtitle.value_or(tr("Recompiled for your computer, from your own copy of the game"));
}
std::string Manifest::chooseHint() const {
  return texts.chooseHint.value_or(tr("Tick what you want. Each downloads its own toolchain the first time, so fewer is faster."));
}
std::string Manifest::doneHint() const {
  return texts.doneHint.value_or(tr("In the game: F11 is fullscreen, F12 changes the scaling."));
}

// The installer's own sentences stay whole where the port names no kind: each language
// words them for "vessora" as it sees fit.
std::string Manifest::buildingHeading() const {
  if (!texts.kind) return tr("Building your vessora");
  // A blank kind uses a sentence without a name; "port" gives "Building your port" in English. The
  // two methods below choose in the same way.
  return isBlank(*texts.kind) ? tr("Building") : trf("Building your {}", *texts.kind);
}
std::string Manifest::gettingSource() const {
  if (!texts.kind) return tr("Getting the vessora's source");
  return isBlank(*texts.kind) ? tr("Getting the source") : trf("Getting the source of your {}", *texts.kind);
}
std::string Manifest::buildMine() const {
  if (!texts.kind) return tr("Build my vessora");
  return isBlank(*texts.kind) ? tr("Build") : trf("Build my {}", *texts.kind);
}

// Takes the last part of repo, ignoring trailing slashes: "owner/game/" gives "game". An empty
// repo, or one of slashes alone, gives ".".
std::string Manifest::name() const {
  std::string_view r = repo;
  while (!r.empty() && r.back() == '/') r.remove_suffix(1);
  if (r.empty()) return ".";
  auto i = r.rfind('/');
  return std::string(i == std::string_view::npos ? r : r.substr(i + 1));
}

// An entry is a list of alternatives split by "|", a plain relative path or a wildcard pattern,
// tried in that order. Each alternative goes through this method again and one hit is enough.
bool Manifest::hasFile(const std::string& dir, const std::string& f) const {
  auto alts = splitAt(f, "|");
  if (alts.size() > 1) {
    for (auto& a : alts)
      if (hasFile(dir, a)) return true;
    return false;
  }
  if (f.find_first_of("*?[") == std::string::npos) {
    std::string rel = f;
    if constexpr (!windows) {
      // Entries are written for every system; a backslash separates folders here too.
      for (auto& c : rel)
        if (c == '\\') c = '/';
    }
    return fileExists(joinPath(dir, rel));
  }
  // Patterns are matched against the names directly in dir, without going into its folders. Both
  // sides are lowered, so "*.BIN" finds "data.bin" on systems that tell case apart too.
  std::string pat = lower(f);
  // With an error code the iterator does not throw: a folder that is missing or cannot be read
  // ends the search with false.
  std::error_code ec;
  std::filesystem::directory_iterator it(pathOf(dir), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code keeps one unreadable entry from ending the whole scan; when the test
    // fails, the entry still has its name matched.
    std::error_code e2;
    if (it->is_directory(e2)) continue;
    if (globMatch(pat, lower(utf8Of(it->path().filename())))) return true;
  }
  return false;
}

// Every entry of game.files must be found. The empty path is refused first, before it can be
// joined with file names and looked up somewhere else.
bool Manifest::isGame(const std::string& dir) const {
  if (dir.empty()) return false;
  for (auto& f : game.files)
    if (!hasFile(dir, f)) return false;
  return true;
}

// Words the required files as one sentence: the entries "a.bin|A.BIN" and "b.dat|c.dat" give
// "a.bin and b.dat or c.dat" in English.
std::string Manifest::filesText() const {
  std::string out;
  for (size_t i = 0; i < game.files.size(); i++) {
    std::set<std::string> seen;
    std::string part;
    for (auto& a : splitAt(game.files[i], "|")) {
      // Alternatives that differ only in case are named once, in the spelling that comes first.
      if (!seen.insert(lower(a)).second) continue;
      part = part.empty() ? a : trf("{} or {}", part, a);
    }
    out = i ? trf("{} and {}", out, part) : part;
  }
  return out;
}

// The result follows the order of choices, not of the ticks, and drops unknown and repeated ids:
// with choices a, b, c, the ticks c, x, a give a, c.
std::vector<std::string> Manifest::picked(const std::vector<std::string>& ticked) const {
  std::vector<std::string> r;
  for (auto& c : choices) {
    bool in = std::find(ticked.begin(), ticked.end(), c.id) != ticked.end();
    bool already = std::find(r.begin(), r.end(), c.id) != r.end();
    if (in && !already) r.push_back(c.id);
  }
  return r;
}

}  // namespace vessora
