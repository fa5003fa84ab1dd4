/*
 * Checks that the manifest checker reports the right problem at the right character, and that it
 * agrees with the installer's own parser. Many cases build JSON with `manifest`, put a section
 * sign where a problem must appear and hand it to `expectProblems`, which takes the signs out,
 * runs `checkManifest` on the rest and compares severity, place and wording in order. `locate`,
 * which gives byte offsets of keys and values, is tested with a fixed table and with random edits
 * of a real manifest. Several tests also call `parseManifest`, because the checker has to flag
 * what the installer refuses.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <iterator>
#include <set>

#include "data/manifest.h"
#include "port/check.h"
#include "port/where.h"

using namespace vessora;
using namespace vessora::port;

namespace {

// A valid manifest, one key a line (but "keep"); `extra` goes before the closing brace and the keys in
// `drop` are left out.
std::string manifest(const std::string& extra = "", const std::set<std::string>& drop = {}) {
  const std::pair<const char*, const char*> base[] = {
      {"title", R"("title": "T")"},
      {"repo", R"("repo": "o/p")"},
      {"game", R"("game": {"name": "G", "files": ["g.exe"]})"},
      {"setup", R"("setup": {"default": ["sh", "s.sh", "{game}"]})"},
      {"play", R"("play": "P*")"},
  };
  // "keep" shares the first line, so that every other key stays where it always stood.
  std::string s = drop.count("keep") ? "{" : R"({"keep": ["saves/**"])";
  for (auto& [k, line] : base) {
    if (drop.count(k)) continue;
    s += (s.size() > 1 ? ",\n" : "\n") + std::string(line);
  }
  // The comma is unconditional, so at least one key must remain in front of `extra` for the JSON
  // to be valid.
  if (!extra.empty()) s += ",\n" + extra;
  return s + "\n}";
}

std::string readFile(const std::string& p) {
  // Binary mode leaves line ends untranslated, so offsets match the file. A file that cannot be
  // opened gives an empty string and no error, hence the callers' checks for empty text.
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Two bytes in UTF-8, so it is matched and skipped by its size and not as one char. A manifest
// given to `expectProblems` cannot hold this character as content, since it would be taken out
// too.
const std::string mark = "\u00a7";  // where a problem is expected, taken out before checking

struct Want {
  bool error;
  std::string text;  // a part of the message
};

// Checks text (with marks) and expects exactly the wanted problems, one at each mark, in order.
void expectProblems(std::string text, const std::vector<Want>& want) {
  std::vector<std::pair<size_t, size_t>> at;
  size_t line = 1, col = 1;
  std::string clean;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, mark.size(), mark) == 0) {
      at.emplace_back(line, col);
      i += mark.size();
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Columns count characters, so UTF-8 continuation bytes (10xxxxxx) do not advance them: the
    // two bytes of ö move the column by one.
    if (c == '\n') line++, col = 1;
    else if ((c & 0xC0) != 0x80) col++;
    clean += text[i++];
  }
  // Catches a slip in the test itself, a mark without a wanted entry or the reverse, and makes
  // `at[i]` valid below. ASSERT returns from this helper only, so the calling test goes on with
  // its next case.
  ASSERT_EQ(at.size(), want.size()) << "marks in " << clean;
  auto got = checkManifest(clean);
  std::string all;
  for (auto& p : got) all += formatProblem("m", p) + "\n";
  // An extra problem fails just as a missing one does, so the text of a case must give no problem
  // beyond its marks.
  ASSERT_EQ(got.size(), want.size()) << clean << "\n" << all;
  // Compared by index, so the checker has to return its problems in the order of their places in
  // the text.
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].error, want[i].error) << all;
    EXPECT_EQ(std::pair(got[i].line, got[i].column), at[i]) << all;
    EXPECT_NE(got[i].text.find(want[i].text), std::string::npos) << "want \"" << want[i].text << "\" in\n" << all;
  }
}

const bool E = true, W = false;

}  // namespace

TEST(Port, PortsOfThisProjectHaveNoProblems) {
  for (const char* f : {"/demo/launcher.json", "/game/launcher.json"}) {
    std::string text = readFile(std::string(VESSORA_SOURCE_DIR) + f);
    ASSERT_FALSE(text.empty()) << f;
    auto got = checkManifest(text);
    for (auto& p : got) ADD_FAILURE() << formatProblem(f, p);
  }
  // What the installer reads as absent (null) and a fractional size are no problem either.
  auto got = checkManifest(manifest(R"("accent": null, "note": {"default": null}, "sources": null, "space": 0.5,
"company": "Studio", "pathRejects": "!%", "choices": [{"id": "hd.1", "label": "HD", "note": null}],
"sources": [{"repo": "o/t", "ref": "v1.2/x", "dir": "deps/t"}])"));
  // `sources` is first null and then a list, which is the repeat; the base setup passes {game} but
  // not {choices}, which is the other warning. The null values and the 0.5 must add nothing to
  // these two.
  ASSERT_EQ(got.size(), 2u);  // the repeated key and the choices the setup never gets: warnings
  EXPECT_FALSE(got[0].error || got[1].error);
}

TEST(Port, KeysAndTypes) {
  // An unknown key is a warning placed at the key; a wrong value is an error placed at the value.
  expectProblems(manifest(mark + R"("acent": "#2a9d8f")"), {{W, "`acent` is not a key; did you mean `accent`?"}});
  expectProblems(manifest(mark + R"("titel": "x", )" + mark + R"("website": "x")"),
                 {{W, "did you mean `title`?"}, {W, "`website` is not a key the installer reads: it is ignored"}});
  // The key under test is dropped from the base and given anew. Left in, it would be there twice
  // and bring a second, unwanted warning.
  expectProblems(manifest(R"("title": )" + mark + "5", {"title"}), {{E, "`title` must be a string, not a number"}});
  expectProblems(manifest(R"("title": )" + mark + "\" \"", {"title"}), {{E, "`title` is empty"}});
  expectProblems(mark + manifest("", {"play"}), {{E, "`play` is missing"}});
  expectProblems(manifest(R"("play": )" + mark + "null", {"play"}), {{E, "`play` is null, and it is required"}});
  expectProblems(manifest(R"("game": )" + mark + R"({"files": ["g.exe"], )" + mark + R"("Steam": "x"})", {"game"}),
                 {{E, "`game.name` is missing"}, {W, "did you mean `steam`?"}});
  expectProblems(manifest(R"("game": )" + mark + R"(["g.exe"])", {"game"}), {{E, "`game` must be an object, not an array"}});
  expectProblems(manifest(R"("note": {)" + mark + R"("linx": "a", "windows": )" + mark + "[]}"),
                 {{W, "`linx` is not a system name; did you mean `linux`?"}, {E, "`note.windows` must be a string"}});
  expectProblems(manifest(R"("space": )" + mark + "-1"), {{E, "`space` must be a number of megabytes"}});
  expectProblems(manifest(R"("space": )" + mark + "\"10 GB\""), {{E, "`space` must be a number, not a string"}});
  expectProblems(manifest(mark + R"("title": "again")"), {{W, "`title` is given twice; the last one counts"}});
  expectProblems(manifest(R"("company": )" + mark + "true"), {{E, "`company` must be a string, not a boolean"}});
  // With the wrong type at the root, the required keys are not reported as missing as well: this
  // one problem is all.
  expectProblems(mark + "[1]", {{E, "a manifest is a JSON object, not an array"}});
}

TEST(Port, Values) {
  expectProblems(manifest(R"("repo": )" + mark + R"("https://github.com/o/p")", {"repo"}), {{E, "must be \"owner/name\""}});
  expectProblems(manifest(R"("repo": )" + mark + R"("o/..")", {"repo"}), {{E, "names no folder"}});
  expectProblems(manifest(R"("accent": )" + mark + R"("#fff")"), {{E, "read as #000fff, not as a short colour"}});
  expectProblems(manifest(R"("accent": )" + mark + R"("teal")"), {{E, "must be a colour written #rrggbb"}});
  // The guide says #rrggbb: digits without their "#", or nothing at all, are refused too.
  expectProblems(manifest(R"("accent": )" + mark + R"("2a9d8f")"), {{E, "with its \"#\", not \"2a9d8f\""}});
  expectProblems(manifest(R"("accent": )" + mark + R"("")"), {{E, "`accent` is empty"}});
  // `|` separates alternatives within one entry, and a bad alternative is reported at the start of
  // its entry: `g.exe|data/` is marked once, for its second half. The last entry has no mark, so
  // its three alternatives must all pass.
  expectProblems(manifest(R"("game": {"name": "G", "files": [)" + mark + R"("bin/*.exe", )" + mark + R"("a||b", )" + mark +
                              R"("../g.exe", )" + mark + R"("[ab", )" + mark + R"("g.exe|data/", "ok.exe|*.pak|x\\y.dat"]})",
                          {"game"}),
                 {{E, "a pattern with a folder in it"},
                  {E, "an empty alternative"},
                  {E, "outside the game folder"},
                  {E, "not a valid pattern, so it matches nothing: \"[ab\""},
                  {E, "names a folder, \"data/\""}});
  expectProblems(manifest(R"("game": {"name": "G", "files": )" + mark + "[]}", {"game"}), {{E, "`game.files` is empty"}});
  // After JSON decoding the second entry is `HKLM\path`, with nothing behind the key that could be
  // a value, so it is refused. The unmarked `HKCU\S\G\` ends in a backslash and must pass.
  expectProblems(manifest(R"("game": {"name": "G", "files": ["g"], "steam": )" + mark + R"("../G", "registry": [)" +
                              mark + R"("HKEY_LOCAL_MACHINE\\S\\p", )" + mark + R"("HKLM\\path", "HKCU\\S\\G\\"]})",
                          {"game"}),
                 {{E, "folder name in steamapps/common"}, {E, "the short names"}, {E, "names a key and no value"}});
  // `grid` has no mark and shows the accepted form, a relative path. A path that leaves the build
  // folder is an error, while another file ending is a warning.
  expectProblems(manifest(R"("steamArt": {"grid": "art/grid.png", "hero": )" + mark + R"("/art/hero.png", "logo": )" + mark +
                              R"("../logo.png", "icon": )" + mark + R"("art/icon.jpg", )" + mark + R"("banner": "b.png"})"),
                 {{E, "`steamArt.hero` must be a file inside the build folder"},
                  {E, "`steamArt.logo` leaves the build folder"},
                  {W, "`steamArt.icon` is not a .png file"},
                  {W, "`banner` is not a key the installer reads"}});
  expectProblems(manifest(R"("steamArt": )" + mark + R"("art.png")"), {{E, "`steamArt` must be an object, not a string"}});
}

// A port that declares nothing of the player's is warned (the manifest itself, as it is the
// key that is missing); a declared list is checked pattern by pattern; an empty one is a choice.
TEST(Port, KeepIsWarnedWhenMissingAndItsPatternsChecked) {
  // Null counts as missing here and is reported at the root's brace, unlike a null `play`, which
  // gets an error of its own at the value.
  expectProblems(mark + manifest("", {"keep"}), {{W, "`keep` is missing: without it a rebuild may replace the player's saves"}});
  expectProblems(mark + manifest(R"("keep": null)", {"keep"}), {{W, "`keep` is missing"}});
  expectProblems(manifest(R"("keep": [])", {"keep"}), {});
  expectProblems(manifest(R"("keep": ["saves/**", )" + mark + R"("../x", )" + mark + R"("/etc", )" + mark + R"("[ab", )" +
                              mark + R"(""])",
                          {"keep"}),
                 {{E, "`keep[1]` leaves the build folder"},
                  {E, "`keep[2]` must be relative to the build folder"},
                  {E, "`keep[3]` is not a valid pattern"},
                  {E, "`keep[4]` is empty"}});
  expectProblems(manifest(R"("keep": )" + mark + R"("saves")", {"keep"}), {{E, "`keep` must be an array"}});
}

// A pattern that keeps every file, or the files the setup runs or writes, takes the port's
// own from it: each rebuild would leave the new ones beside them as .new.
TEST(Port, KeepThatTakesThePortsOwnFilesIsWarned) {
  const std::string all = "keeps every file of the build folder", runs = "which the setup runs",
                    launcher = "a launcher the setup writes (`play`)";
  // Command words are reported with forward slashes and without a leading `./`, so
  // `tools\Setup.cmd` becomes `tools/Setup.cmd`. A pattern that names a folder, `tools`, takes the
  // files below it. The launcher follows from the base's `play`, `P*`, which gives `P.sh`. In the
  // last case `s` comes after `r` and `P` is upper case, so neither s.sh nor P.sh matches.
  struct {
    std::string setup, keep, says;  // setup's command as JSON; says empty: no warning
  } cases[] = {
      {R"(["sh", "s.sh", "{game}"])", "**", all},
      {R"(["sh", "s.sh", "{game}"])", "*", all},
      {R"(["sh", "s.sh", "{game}"])", "**/*", all},
      {R"(["sh", "s.sh", "{game}"])", "./**", all},
      {R"(["sh", "s.sh", "{game}"])", "**/**", all},
      {R"(["sh", "s.sh", "{game}"])", "s.sh", "keeps \"s.sh\", " + runs},
      {R"(["sh", "s.sh", "{game}"])", "*.sh", "keeps \"s.sh\""},
      {R"(["sh", "./tools/build", "{game}"])", "tools", "keeps \"tools/build\", " + runs},
      {R"(["python3", "tools/make.py", "{game}"])", "tools/**", "keeps \"tools/make.py\""},
      {R"(["cmd", "/c", "tools\\Setup.cmd", "{game}"])", "tools/*.cmd", "keeps \"tools/Setup.cmd\""},
      {R"(["powershell", "-NoProfile", "-ExecutionPolicy", "Bypass", "-File", "setup.ps1", "{game}"])", "*.ps1",
       "keeps \"setup.ps1\""},
      {R"(["sh", "s.sh", "{game}"])", "P.sh", "keeps \"P.sh\", " + launcher},
      {R"(["sh", "s.sh", "{game}"])", "P*", "keeps \"P.sh\""},
      // The player's own, and words of the command that are no files of the build folder.
      {R"(["sh", "s.sh", "{game}"])", "saves/**", ""},
      {R"(["sh", "s.sh", "{game}"])", "*.ini", ""},
      {R"(["sh", "s.sh", "{game}"])", "sh", ""},
      {R"(["powershell", "-ExecutionPolicy", "Bypass", "-File", "setup.ps1", "{game}"])", "Bypass", ""},
      {R"(["sh", "s.sh", "{game}"])", "[a-r]*", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.setup + " keep " + c.keep);
    std::string setup = R"("setup": {"default": )" + c.setup + "}";
    // `config.ini` comes first so that the pattern under test has index 1, as in the wanted
    // message. `dump` adds the quotes and escapes. The mark goes in only when a warning is due,
    // because marks and wanted problems must be equal in number.
    std::string keep = R"("keep": ["config.ini", )" + (c.says.empty() ? "" : mark) + nlohmann::json(c.keep).dump() + "]";
    std::vector<Want> want;
    if (!c.says.empty()) want.push_back({W, "`keep[1]` " + c.says});
    expectProblems(manifest(setup + ",\n" + keep, {"keep", "setup"}), want);
  }
}

// Each mirror that fails costs time before the next, within a bound for all of them.
TEST(Port, ManyMirrorsAreAWarning) {
  // The mark stands before the bracket, since the warning is about the list as a whole and not
  // about one entry.
  auto mirrors = [](int n) {
    std::string list;
    for (int i = 0; i < n; i++) list += (i ? ", " : "") + std::string("\"https://m") + std::to_string(i) + ".example/gh\"";
    return R"("mirrors": )" + mark + "[" + list + "]";
  };
  struct {
    int count;
    std::vector<Want> want;
  } cases[] = {
      {5, {}},
      {6, {{W, "`mirrors` lists 6 bases; a source gives up after two minutes"}}},
      {40, {{W, "more than 5 are seldom all tried"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::string text = mirrors(c.count);
    // Five mirrors are the most that pass without a warning, so the mark the lambda always puts in
    // has to go, or the count of marks would not fit the empty list of wanted problems.
    if (c.want.empty()) text.erase(text.find(mark), mark.size());
    expectProblems(manifest(text), c.want);
  }
}

TEST(Port, SourcesSetupPlayChoices) {
  // `dir` is raw JSON, quotes included, so that a mark can stand directly before the value. The
  // ref v2.0 does not read as a branch and so adds no warning.
  auto src = [](const std::string& dir) { return R"({"repo": "o/t", "ref": "v2.0", "dir": )" + dir + "}"; };
  // Folders are compared without regard to case or a closing slash, so `Tools/` is the same as
  // `tools`. `p` collides with the port itself, whose repo is `o/p`.
  expectProblems(manifest(R"("sources": [)" + src(R"("tools")") + ", " + src(mark + R"("Tools/")") + ", " + src(mark + R"("p")") +
                          "]"),
                 {{E, "`sources[1].dir` is also the folder of `sources[0].dir`"}, {E, "the port's own folder"}});
  expectProblems(manifest(R"("sources": [)" + src(mark + R"("../up")") + ", " + src(mark + R"("C:\\t")") + ", " +
                          src(mark + R"("logs")") + ", " + src(mark + R"("deps/aux")") + ", " + mark + "null]"),
                 {{E, "leaves the build root"},
                  {E, "not an absolute path"},
                  {E, "keeps the build logs"},
                  {E, "a name Windows cannot give a folder"},
                  {E, "`sources[4]` must be an object, not null"}});
  // The second source gives three problems in the order of the text: the missing `repo` at the
  // brace, the bad ref at its value, the unknown key at the key.
  expectProblems(manifest(R"("sources": [{"repo": "o/t", "ref": )" + mark + R"("a b", "dir": "t"}, )" + mark +
                          R"({"ref": )" + mark + R"("v1..2", "dir": "u", )" + mark + R"("dirr": 1}])"),
                 {{E, "\"a b\" is not a branch, tag or commit name"}, {E, "`sources[1].repo` is missing"},
                  {E, "\"v1..2\" is not a branch"}, {W, "did you mean `dir`?"}});

  expectProblems(manifest(R"("setup": {"linux": )" + mark + R"(["sh", "s.sh", )" + mark + R"("{gmae}"], "windows": )" + mark +
                              "[]}",
                          {"setup"}),
                 {{E, "`setup.linux` never passes {game}"},
                  {E, "holds `{gmae}`, which is not a placeholder; did you mean `{game}`?"},
                  {E, "`setup.windows` is empty"}});
  // `linx` is not taken for `linux`, and a null `linux` counts as absent. No command is left, so
  // the object gets an error besides the warning at the key.
  expectProblems(manifest(R"("setup": )" + mark + "{" + mark + R"("linx": ["sh", "{game}"], "linux": null})", {"setup"}),
                 {{E, "`setup` has no command for windows, linux or default"}, {W, "did you mean `linux`?"}});
  expectProblems(manifest(R"("setup": {"default": [)" + mark + R"("", "{game}"]})", {"setup"}),
                 {{E, "names the program to run"}});
  // A relative path to the program is refused with either kind of slash, while the absolute
  // `/bin/sh` has no mark and must pass.
  expectProblems(manifest(R"("setup": {"linux": [)" + mark + R"("./setup.sh", "{game}"], "windows": [)" + mark +
                              R"("bin\\setup.exe", "{game}"], "default": ["/bin/sh", "s.sh", "{game}"]})",
                          {"setup"}),
                 {{E, "is looked up on PATH, not in the build folder"}, {E, "is looked up on PATH"}});
  // `{gmae}` above is close enough to `{game}` for a suggestion; `{options}` is not, so the
  // message lists the valid placeholders instead.
  expectProblems(manifest(R"("setup": {"default": ["sh", "{game}", )" + mark + R"("{options}"]})", {"setup"}),
                 {{E, "the installer fills in {game} and {choices}"}});

  // The wanted text is just the key's name, so these cases settle that the value is refused and
  // where, but not for which reason.
  for (const char* bad : {"bin/Game*.exe", "Run", "../x/*.sh", "/opt/g/*.sh", "Game[*.cmd", "."}) {
    SCOPED_TRACE(bad);
    expectProblems(manifest(R"("play": )" + mark + "\"" + bad + "\"", {"play"}), {{E, "`play`"}});
  }
  // An empty result rules out warnings too. `bin/Play *` shows that a folder is allowed in the
  // pattern, and `Run.SH`, next to the refused `Run`, that an upper-case ending counts.
  for (const char* good : {"Game (vessora).cmd", "bin/Play *", "*.*", "Run.SH", "Game v1.?.command"})
    EXPECT_TRUE(checkManifest(manifest(std::string(R"("play": ")") + good + "\"", {"play"})).empty()) << good;
  expectProblems(manifest(R"("play": )" + mark + R"("bin\\Play*")", {"play"}), {{W, "escapes the next character on Linux"}});

  // The base setup has no {choices}, so the list is warned about whatever its entries hold. A
  // repeated id is reported at its second use. The third entry has two problems: the missing label
  // at its brace, then the id at its value.
  expectProblems(manifest(R"("choices": )" + mark + R"([{"id": "hd", "label": "HD"}, {"id": )" + mark +
                          R"("hd", "label": "B"}, )" + mark + R"({"id": )" + mark + R"("a,b"}])"),
                 {{W, "`choices` are never passed to the setup"},
                  {E, "`choices[1].id` is also the id of `choices[0]`"},
                  {E, "`choices[2].label` is missing"},
                  {E, "`choices[2].id` must be letters"}});
}

// A branch moves under the players; a commit, a tag or a pin does not.
TEST(Port, BranchesWithoutAPinAreAWarning) {
  // The lengths matter: 40 hexadecimal digits are a full commit hash, and the case with 39 must
  // still be warned about. 64 digits are the length of a SHA-256.
  const std::string commit(40, 'c'), pin(64, 'a');
  struct {
    std::string ref, sha256;
    bool warned;
  } cases[] = {
      {"main", "", true},          {"release/2.x", "", true},    {"develop", "null", true},
      {"main", pin, false},        {commit, "", false},          {"v2.1.0", "", false},
      {"1.4", "", false},          {"refs/tags/stable", "", false}, {std::string(39, 'c'), "", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.ref + " " + c.sha256);
    // An empty string leaves `sha256` out, "null" writes a JSON null, which counts as no pin, and
    // anything else is written as the pin. So `develop` with null is warned about and `main` with
    // the pin is not.
    std::string pinned = c.sha256.empty() ? "" : c.sha256 == "null" ? R"(, "sha256": null)" : R"(, "sha256": ")" + c.sha256 + "\"";
    std::string at = c.warned ? mark : "";
    std::vector<Want> want;
    if (c.warned) want.push_back({W, "`sources[0].ref` \"" + c.ref + "\" reads as a branch"});
    expectProblems(manifest(R"("sources": [{"repo": "o/t", "ref": )" + at + "\"" + c.ref + "\"" + pinned + R"(, "dir": "t"}])"),
                   want);
  }
}

TEST(Port, DiagnosisKeys) {
  const std::string h(64, 'a'), H(64, 'B');
  // Every key at a good value: no problem, and the installer reads them all.
  std::string good = manifest(R"j("cpu": ["sse4_2", "avx2", "avx512_vnni", "amx_tile"], "maxPath": 80, "needsLinks": true,
"asciiPath": false, "hints": [{"match": "cc1plus: (out of memory|killed)", "says": "Close other programs."}],
"versions": [{"file": "data\\g.pak", "sha256": ")j" + h + R"(", "name": "G 1.0", "ok": false},
             {"file": "data/g.pak", "sha256": ")" + H + R"(", "name": "G 1.1", "ok": true}])");
  EXPECT_TRUE(checkManifest(good).empty()) << good;
  // The text the checker has just accepted is parsed as well, so a key that passes the check but
  // never reaches its field fails one of the comparisons below.
  auto m = parseManifest(good);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->cpu.size(), 4u);
  EXPECT_EQ(m->maxPath, 80u);
  EXPECT_TRUE(m->needsLinks);
  EXPECT_FALSE(m->asciiPath);
  // Asserted before the vector is indexed; a shorter one would be read out of bounds.
  ASSERT_EQ(m->versions.size(), 2u);
  EXPECT_EQ(m->versions[1].sha256, std::string(64, 'b'));  // compared in lower case
  EXPECT_FALSE(m->versions[0].ok);
  ASSERT_EQ(m->hints.size(), 1u);

  // An unknown feature is an error, not a warning as an unknown key is. Upper case alone is enough
  // to refuse a name.
  expectProblems(manifest(R"("cpu": ["avx2", )" + mark + R"("avx-2", )" + mark + R"("AVX512F"])"),
                 {{E, "did you mean `avx2`?"}, {E, "did you mean `avx512f`?"}});
  // A feature written as people write it is named as the guide names it, however far
  // that name is from the spelling.
  struct {
    std::string written, named;
  } cpuCases[] = {{"sse3", "pni"},         {"SSE3", "pni"},          {"sse4.2", "sse4_2"}, {"SHA", "sha_ni"},
                  {"fma3", "fma"},         {"AES-NI", "aes"},        {"cmpxchg16b", "cx16"}, {"AVX-512 IFMA", "avx512ifma"},
                  {"avx512_ifma", "avx512ifma"}, {"ssse3x", "ssse3"}};
  // The pair `ssse3x` is a plain slip: it must lead to its neighbour `ssse3`, not to `pni`, the
  // answer for `sse3`.
  for (auto& c : cpuCases) {
    SCOPED_TRACE(c.written);
    expectProblems(manifest(R"("cpu": [)" + mark + "\"" + c.written + "\"]"), {{E, "did you mean `" + c.named + "`?"}});
  }
  // The first entry has `ok` true, so the error about a list without such an entry, tested next,
  // does not join these three.
  expectProblems(manifest(R"("versions": [{"file": )" + mark + R"("*.exe", "sha256": )" + mark +
                          R"("abc", "name": "G", "ok": true}, {"file": "g.exe", "sha256": ")" + h +
                          R"(", "name": "G", "ok": )" + mark + R"("yes"}])"),
                 {{E, "must name one file"}, {E, "64 hexadecimal digits"}, {E, "`versions[1].ok` must be true or false"}});
  expectProblems(manifest(R"("versions": )" + mark + R"([{"file": "g.exe", "sha256": ")" + h + R"(", "name": "G", "ok": false}])"),
                 {{E, "has no entry with `ok`: true"}});
  expectProblems(manifest(R"("hints": [{"match": )" + mark + R"("(unclosed", "says": "x"}, )" + mark + R"({"match": "a"}])"),
                 {{E, "is not a valid RE2 pattern"}, {E, "`hints[1].says` is missing"}});
  expectProblems(manifest(R"("maxPath": )" + mark + "0, " + R"("needsLinks": )" + mark + R"("yes")"),
                 {{E, "`maxPath` must be a whole number"}, {E, "`needsLinks` must be true or false"}});
  // The installer refuses what it cannot act on, as the checker does.
  for (const char* bad : {R"("cpu": ["avx-2"])", R"("hints": [{"match": "(", "says": "x"}])", R"("maxPath": -5)",
                          R"("asciiPath": "no")"})
    EXPECT_FALSE(parseManifest(manifest(bad))) << bad;
}

TEST(Port, SyntaxErrorsAtTheirCharacter) {
  struct {
    std::string text;
    size_t line, col;
    std::string part;
  } cases[] = {
      // Columns count characters: "Größe" has two 2-byte ones before the error.
      {R"({"title": "Größe", "repo": tru})", 1, 31, "invalid literal"},
      {"", 1, 1, "unexpected end of input"},
      {"{}\n{}", 2, 1, "expected end of input"},
      // A trailing comma is named at the comma, not at the bracket after it.
      {"{\n  \"a\": 1,\n  \"b\": 2,\n}", 3, 9, "a comma before '}' \u2014 JSON allows none here"},
      {"{\"a\": [1, 2 ,\t\r\n ]}", 1, 13, "a comma before ']' \u2014 JSON allows none here"},
      {"{\"a\": [1,, 2]}", 1, 10, "unexpected ','"},
      {"{\"a\": 1 ]", 1, 9, "unexpected ']'"},
      {"{\"a\": \"\xff\"}", 1, 8, "invalid string"},
  };
  // The first case traced: `"repo"` starts at column 20, `tru` covers 28 to 30, and the literal
  // breaks at the brace in column 31; counted in bytes that would be 33.
  for (auto& c : cases) {
    auto got = checkManifest(c.text);
    // Without a parsed document there are no keys to check, so the syntax error must come alone,
    // with no report of missing keys.
    ASSERT_EQ(got.size(), 1u) << c.text;
    EXPECT_TRUE(got[0].error);
    EXPECT_EQ(std::pair(got[0].line, got[0].column), std::pair(c.line, c.col)) << c.text << ": " << got[0].text;
    EXPECT_NE(got[0].text.find(c.part), std::string::npos) << got[0].text;
    // The JSON library starts its messages with an exception id, which must not reach the reader
    // of the problem.
    EXPECT_EQ(got[0].text.find("json.exception"), std::string::npos) << got[0].text;
  }
}

TEST(Port, LocateFindsKeysAndValues) {
  std::string text = R"({"a\"b" : [1, -2.5e3,true , null, "x\\", {}], "c~/": {"d":7}, "e": "\"q\""})";
  auto loc = locate(text);
  ASSERT_TRUE(loc) << loc.error().text;
  // Places here are byte offsets, not lines and columns, and are stored under JSON pointers. A key
  // is decoded, then escaped for the pointer, `~` as `~0` and `/` as `~1`, so `c~/` becomes
  // `/c~0~1`. The root and the elements of an array have no key, hence `Spot::none`.
  struct {
    std::string ptr;
    size_t key, value;
  } want[] = {
      {"", Spot::none, 0},
      {"/a\"b", 1, text.find('[')},
      {"/a\"b/0", Spot::none, text.find('1')},
      {"/a\"b/1", Spot::none, text.find("-2.5")},
      {"/a\"b/2", Spot::none, text.find("true")},
      {"/a\"b/3", Spot::none, text.find("null")},
      {"/a\"b/4", Spot::none, text.find(R"("x)")},
      {"/a\"b/5", Spot::none, text.find("{}")},
      {"/c~0~1", text.find(R"("c~)"), text.find(R"({"d")")},
      {"/c~0~1/d", text.find(R"("d")"), text.find('7')},
      {"/e", text.find(R"("e")"), text.find(R"("\"q)")},
  };
  // Equal sizes, together with each wanted pointer being found below, mean that no other place was
  // recorded.
  EXPECT_EQ(loc->at.size(), std::size(want));
  for (auto& w : want) {
    auto it = loc->at.find(w.ptr);
    ASSERT_NE(it, loc->at.end()) << w.ptr;
    EXPECT_EQ(it->second.key, w.key) << w.ptr;
    EXPECT_EQ(it->second.value, w.value) << w.ptr;
  }
  // A number that ends the text has no character after it for the lexer to read.
  for (std::string t : {"-12", "  3.5e2  ", "7"}) {
    auto l = locate(t);
    ASSERT_TRUE(l);
    // Blanks before the number are not part of the value: the offset is 2 for the padded text and
    // 0 for the other two.
    EXPECT_EQ(l->at.at("").value, t.find_first_not_of(' ')) << t;
  }
}

// The JSON string token that starts at t[at], decoded.
std::string stringAt(const std::string& t, size_t at) {
  // `at` must be the offset of the opening quote. A backslash skips the character after it, so an
  // escaped quote does not end the token: in `"x\\"` at 0, `i` goes 1, 2, 4 and stops at the
  // closing quote. If no string token starts at `at`, the parse or the conversion throws and the
  // test fails.
  size_t i = at + 1;
  while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
  return nlohmann::json::parse(t.substr(at, i - at + 1)).get<std::string>();
}

// Every recorded place starts its value (and key), whatever the spacing, escapes and
// numbers around it: checked on many small edits of a real manifest.
TEST(Port, LocateOnEditedManifests) {
  std::string base = readFile(std::string(VESSORA_SOURCE_DIR) + "/demo/launcher.json");
  ASSERT_FALSE(base.empty());
  // A lone quote turns the inside and outside of the following strings around, and `\"` and `\\`
  // shift where one ends. é comes both as a six-character escape and as two raw bytes: equal once
  // decoded, different in length.
  const std::string pieces[] = {" ", "\n", "\t", "0", "-1.5e+3", "\"", "\\\"", "\\u00e9", "\u00e9", ",", "[]", "{}", "null", "true", "\\\\", "/"};
  // The fixed seed gives the same edits on each run, so a failure can be repeated. Another seed,
  // other pieces or another order of the `rng` calls gives a different set.
  std::mt19937 rng(17);
  int parsed = 0;
  for (int round = 0; round < 3000; round++) {
    std::string t = base;
    for (int k = 0; k < 3; k++) {
      // The end of the text is a possible position: inserting there is valid, but there is no
      // character to erase, so the test on `at` turns such a deletion into an insertion.
      size_t at = rng() % (t.size() + 1);
      if (rng() % 3 == 0 && at < t.size()) t.erase(at, 1);
      else t.insert(at, pieces[rng() % std::size(pieces)]);
    }
    auto loc = locate(t);
    auto problems = checkManifest(t);
    if (!loc) {
      ASSERT_EQ(problems.size(), 1u) << t;  // a syntax error, alone
      continue;
    }
    parsed++;
    for (auto& [ptr, spot] : loc->at) {
      nlohmann::json::json_pointer jp(ptr);
      // `at` throws when the pointer leads nowhere in the document, so a wrongly escaped pointer
      // fails here before any character is compared.
      const nlohmann::json& v = loc->doc.at(jp);
      ASSERT_LT(spot.value, t.size()) << ptr << " in\n" << t;
      std::string_view rest = std::string_view(t).substr(spot.value);
      if (v.is_object()) {
        EXPECT_EQ(rest[0], '{') << ptr << " in\n" << t;
      }
      if (v.is_array()) {
        EXPECT_EQ(rest[0], '[') << ptr << " in\n" << t;
      }
      if (v.is_null()) {
        EXPECT_TRUE(rest.starts_with("null")) << ptr << " in\n" << t;
      }
      if (v.is_boolean()) {
        EXPECT_TRUE(rest.starts_with(v.dump())) << ptr << " in\n" << t;
      }
      // Only the first character can be compared, since the library may write a number differently
      // from the text: `-1.5e+3` is dumped as `-1500.0`.
      if (v.is_number()) {
        EXPECT_TRUE(rest[0] == '-' || (rest[0] >= '0' && rest[0] <= '9')) << ptr << " in\n" << t;
      }
      if (v.is_string()) {
        EXPECT_EQ(stringAt(t, spot.value), v.get<std::string>()) << ptr << " in\n" << t;
      }
      // `jp.back()` is the last step of the pointer with `~0` and `~1` undone, so the key in the
      // text is decoded too before the two are compared.
      if (spot.key != Spot::none) {
        EXPECT_EQ(stringAt(t, spot.key), jp.back()) << ptr << " in\n" << t;
      }
    }
    // Newlines plus one, so text that ends in a newline has an empty last line where a problem may
    // stand.
    auto lines = static_cast<size_t>(std::count(t.begin(), t.end(), '\n') + 1);
    for (auto& p : problems) EXPECT_LE(p.line, lines) << formatProblem("m", p);
  }
  EXPECT_GT(parsed, 300);  // enough edits still parse for the places to be checked
}

TEST(Port, RefusesWhatTheInstallerRefuses) {
  // The base must parse first, or a refusal below would say nothing about the added value.
  ASSERT_TRUE(parseManifest(manifest()));
  // Each is a valid manifest but for one value of a type the installer's parser refuses.
  for (std::string extra : {R"("title": 5)", R"("game": {"name": "G", "files": "g.exe"})", R"("setup": {"windows": "cmd"})",
                            R"("sources": [{"repo": 1, "ref": "m", "dir": "d"}])", R"("sources": [3])", R"("space": -2)",
                            R"("note": {"default": 1})", R"("choices": [{"id": ["a"], "label": "A"}])",
                            R"("game": {"name": "G", "files": ["g"], "registry": [2]})", R"("accent": 1)"}) {
    std::string text = manifest(extra);
    ASSERT_FALSE(parseManifest(text)) << extra;
    auto got = checkManifest(text);
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Problem& p) { return p.error && p.line == 7; })) << text;
  }
  EXPECT_FALSE(parseManifest("[1]"));
  EXPECT_TRUE(checkManifest("[1]").at(0).error);
}

// Translations mirror the plain keys: what they key by must exist, their language must be
// one the installer speaks, and the installer refuses the wrong types the checker flags.
TEST(Port, Translations) {
  // This setup passes {choices}, so the choice draws no warning; it replaces the base's, which
  // both uses drop. The text ends in a comma, so another key has to follow it.
  std::string plain = R"("setup": {"default": ["sh", "s.sh", "{game}", "{choices}"]}, "choices": [{"id": "hd", "label": "HD"}], "hints": [{"match": "disk full", "says": "Free space."}],
"versions": [{"file": "g.exe", "sha256": ")" + std::string(64, 'a') + R"(", "name": "G 1.0", "ok": true}], )";
  std::string good = manifest(plain + R"("translations": {"de": {"title": "T-de", "note": {"default": "N"}, "game": {"name": "G-de"},
"choices": {"hd": {"label": "HD-de", "note": "n"}}, "versions": {"G 1.0": "G 1,0"}, "hints": {"disk full": "Platz!"}},
"pt_BR": {"title": "T-pt"}, "zh-CN": null})", {"setup"});
  // Accepted without a warning: a null language, a region after an underscore or a hyphen, and a
  // language that translates the title alone.
  EXPECT_TRUE(checkManifest(good).empty()) << good;
  ASSERT_TRUE(parseManifest(good));
  // Entries are looked up in the plain keys: a choice by its id, a version by its name, a hint by
  // its `match`. One that is not found is a warning, while a wrong type is an error.
  expectProblems(manifest(plain + R"("translations": {)" + mark + R"("xx": {}, "de": {)" + mark + R"("titel": "T",
"choices": {)" + mark + R"("sd": {"label": "SD"}}, "versions": {)" + mark + R"("G 2.0": "x"}, "hints": {)" + mark +
                          R"("disk ful": "x"}, "game": {"name": )" + mark + R"(5}}})",
                          {"setup"}),
                 {{W, "`xx` is a language the installer does not speak"},
                  {W, "`titel` is not a key; did you mean `title`?"},
                  {W, "`sd` is not the id of a choice"},
                  {W, "`G 2.0` is not the name of a version"},
                  {W, "`disk ful` is not the pattern (`match`) of a hint"},
                  {E, "`translations.de.game.name` must be a string"}});
  expectProblems(manifest(R"("translations": {"fr": )" + mark + R"("T"})"), {{E, "`translations.fr` must be an object"}});
  // A wrong type inside one language is not passed over: the parser refuses the whole manifest.
  for (const char* bad : {R"("translations": {"de": {"title": 5}})", R"("translations": {"de": {"choices": {"a": "x"}}})",
                          R"("translations": ["de"])", R"("translations": {"de": {"note": "x"}})"})
    EXPECT_FALSE(parseManifest(manifest(bad))) << bad;
}

// `texts` and its translations: strings only, and a mistyped key is named.
TEST(Port, Texts) {
  // An empty `chooseHint` and a null `doneHint` are accepted, whereas an empty `title` is an
  // error.
  std::string good = manifest(R"("texts": {"subtitle": "S", "chooseHint": "", "doneHint": null, "kind": "remaster"},
"translations": {"de": {"texts": {"subtitle": "S-de", "kind": "Remaster"}}})");
  EXPECT_TRUE(checkManifest(good).empty()) << good;
  ASSERT_TRUE(parseManifest(good));
  // The same checks apply to the plain `texts` and to those of a language; for the latter the
  // message gives the full path.
  expectProblems(manifest(R"("texts": {)" + mark + R"("subtitel": "S", "kind": )" + mark + R"(5},
"translations": {"de": {"texts": {)" + mark + R"("doneHnt": "D", "chooseHint": )" + mark + R"(["x"]}}})"),
                 {{W, "`subtitel` is not a key; did you mean `subtitle`?"},
                  {E, "`texts.kind` must be a string, not a number"},
                  {W, "`doneHnt` is not a key; did you mean `doneHint`?"},
                  {E, "`translations.de.texts.chooseHint` must be a string, not an array"}});
  expectProblems(manifest(R"("texts": )" + mark + R"("remaster")"), {{E, "`texts` must be an object, not a string"}});
}
