// Catalogs compiled by the real msgfmt, read by our own reader; the language chosen from
// the environment; numbers in each language; the shipped catalogs against the sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "core/buildinfo.h"
#include "text/i18n.h"
#include "session/parts/job.h"
#include "session/view.h"
#include "text/language.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "core/paths.h"
#include "data/manifest.h"
#include "term/term.h"
#include "ui/screens/screens.h"
#include "util.h"

using namespace vessora;
namespace fs = std::filesystem;

namespace {

// Compiles po text with the real msgfmt; the .mo's bytes.
std::string msgfmt(const vt::TempDir& d, const std::string& po, std::vector<std::string> extra = {}) {
  vt::writeFile(d / "t.po", po);
  std::vector<std::string> args{"--check", "-o", d / "t.mo", d / "t.po"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::string out;
  auto r = term::MakeCommand("msgfmt", args).Run(&out);
  EXPECT_TRUE(r && *r == 0) << out;
  return vt::readFile(d / "t.mo");
}

const char* kRussian = R"(msgid ""
msgstr ""
"Project-Id-Version: test\n"
"PO-Revision-Date: 2025-01-01 00:00+0000\n"
"Last-Translator: test\n"
"Language-Team: test\n"
"Language: ru\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"
"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n"

msgid "Back"
msgstr "Назад"

msgid "Step {} of {}: {}"
msgstr "Шаг {0} из {1}: {2}"

msgid "Copied {} to {}"
msgstr "В {1} скопировано: {0}"

msgid "Broken {}"
msgstr "Сломано {} и {}"

#, fuzzy
msgid "Fuzzy"
msgstr "Неточно"

msgid "{} file"
msgid_plural "{} files"
msgstr[0] "{} файл"
msgstr[1] "{} файла"
msgstr[2] "{} файлов"
)";

// Sets English back when a test that switched the language ends, however it ends.
struct English {
  ~English() { setLanguage("en", nullptr); }
};

}  // namespace

TEST(I18n, ReadsWhatMsgfmtWritesWithPluralsAndEnglishForTheRest) {
  vt::TempDir d;
  English en;
  for (std::string endian : {"little", "big"}) {
    auto c = Catalog::parse(msgfmt(d, kRussian, {"--endianness=" + endian}));
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->pluralCount(), 3u);
    setLanguage("ru", std::make_shared<const Catalog>(*c));
    EXPECT_EQ(tr("Back"), "Назад") << endian;
    EXPECT_EQ(tr("Not in the catalog"), "Not in the catalog");
    EXPECT_EQ(tr("Fuzzy"), "Fuzzy");  // msgfmt leaves fuzzy entries out
    EXPECT_EQ(trf("Step {} of {}: {}", 2, 9, "сборка"), "Шаг 2 из 9: сборка");
    EXPECT_EQ(trf("Copied {} to {}", "a", "b"), "В b скопировано: a");
    // A translation that asks for more than it is given is not used: English shows.
    EXPECT_EQ(trf("Broken {}", "x"), "Broken x");
    EXPECT_EQ(trf("Missing {} here", 5), "Missing 5 here");
    const std::pair<unsigned long long, const char*> forms[] = {
        {1, "1 файл"},   {2, "2 файла"},   {4, "4 файла"},   {5, "5 файлов"},      {11, "11 файлов"},
        {12, "12 файлов"}, {21, "21 файл"}, {22, "22 файла"}, {111, "111 файлов"}, {0, "0 файлов"}};
    for (auto [n, want] : forms) EXPECT_EQ(trn("{} file", "{} files", n, n), want) << n;
    EXPECT_EQ(trn("{} folder", "{} folders", 1, 1), "1 folder");
    EXPECT_EQ(trn("{} folder", "{} folders", 3, 3), "3 folders");
  }
}

// Every cut and every damaged offset of a real catalog: an error or a catalog, never a
// read outside the bytes (the sanitizer builds run this too).
TEST(I18n, DamagedCatalogsAreRefusedNotRead) {
  vt::TempDir d;
  std::string mo = msgfmt(d, kRussian);
  ASSERT_TRUE(Catalog::parse(mo));
  for (size_t n = 0; n < mo.size(); n++) (void)Catalog::parse(std::string_view(mo).substr(0, n));
  EXPECT_FALSE(Catalog::parse(std::string_view(mo).substr(0, 27)));
  EXPECT_FALSE(Catalog::parse(std::string(40, 'x')));
  // Each 32-bit word of the header and tables set to huge values, one at a time.
  for (size_t at = 8; at + 4 <= std::min<size_t>(mo.size(), 28 + 16 * 8); at += 4) {
    for (uint32_t v : {0xffffffffu, 0x7ffffff0u, static_cast<uint32_t>(mo.size())}) {
      std::string bad = mo;
      for (int i = 0; i < 4; i++) bad[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
      auto c = Catalog::parse(bad);
      if (c)
        for (auto& [id, s] : c->entries()) EXPECT_LE(id.size() + s.size(), mo.size());
    }
  }
  // A translation that is not UTF-8 is left out; the rest of the catalog is used. (msgfmt
  // copies the bytes of a Latin-1 catalog as they are.)
  std::string po = kRussian;
  po.replace(po.find("Назад"), std::string("Назад").size(), "\xff\xfe");
  po.replace(po.find("charset=UTF-8"), 13, "charset=ISO-8859-1");
  po.replace(po.find("В {1} скопировано: {0}"), std::string("В {1} скопировано: {0}").size(), "\xc0\xaf {0} {1}");  // overlong "/"
  po.replace(po.find("Сломано {} и {}"), std::string("Сломано {} и {}").size(), "\xed\xa0\x80 {}");  // a surrogate
  vt::writeFile(d / "latin.po", po);
  std::string out;
  auto r = term::MakeCommand("msgfmt", {"-o", d / "latin.mo", d / "latin.po"}).Run(&out);
  ASSERT_TRUE(r && *r == 0) << out;
  auto c = Catalog::parse(vt::readFile(d / "latin.mo"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->find("Back"), nullptr);
  EXPECT_EQ(c->find("Copied {} to {}"), nullptr);
  EXPECT_EQ(c->find("Broken {}"), nullptr);
  EXPECT_NE(c->find("Step {} of {}: {}"), nullptr);
}

TEST(I18n, PluralRules) {
  struct Case {
    const char* rule;
    std::vector<std::pair<unsigned long long, unsigned long long>> want;
  };
  const Case cases[] = {
      {"n != 1", {{0, 1}, {1, 0}, {2, 1}}},
      {"n > 1", {{0, 0}, {1, 0}, {2, 1}}},  // French, Brazilian Portuguese
      {"0", {{1, 0}, {7, 0}}},              // Japanese, Chinese
      {"(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2)",  // Polish
       {{1, 0}, {2, 1}, {4, 1}, {5, 2}, {12, 2}, {21, 2}, {22, 1}, {0, 2}}},
      {"n==1 ? 0 : n==0 || (n%100 > 0 && n%100 < 20) ? 1 : 2", {{1, 0}, {0, 1}, {19, 1}, {20, 2}, {101, 1}}},
      {"!(n <= 1) + (n >= 5) * 1 - 0", {{0, 0}, {1, 0}, {2, 1}, {5, 2}}},
  };
  for (auto& c : cases)
    for (auto [n, want] : c.want) {
      auto v = evalPlural(c.rule, n);
      ASSERT_TRUE(v) << c.rule;
      EXPECT_EQ(*v, want) << c.rule << " n=" << n;
    }
  for (const char* bad : {"", "n %", "n / 0", "(n", "n)", "m", "n ? 1", "n == 1 ; 2", "999999999999"})
    EXPECT_FALSE(evalPlural(bad, 3)) << bad;
  EXPECT_FALSE(evalPlural(std::string(5000, '(') + "n" + std::string(5000, ')'), 1));  // no stack run-out
}

// The system's variables in their order, VESSORA_LANG over them, matched against the
// catalogs this build embeds.
TEST(I18n, LanguageFromTheEnvironment) {
  struct Case {
    const char *own, *language, *lcAll, *lcMessages, *lang, *want;
  };
  const Case cases[] = {
      {"", "", "", "", "de_DE.UTF-8", "de"},
      {"", "", "", "", "de_AT.UTF-8", "de"},
      {"", "", "", "", "pt_BR.UTF-8", "pt_BR"},
      {"", "", "", "", "pt_PT.UTF-8", "pt_BR"},
      {"", "", "", "", "pt", "pt_BR"},
      {"", "", "", "", "zh_CN.UTF-8", "zh_CN"},
      {"", "", "", "", "zh_SG", "zh_CN"},
      {"", "", "", "", "zh", "zh_CN"},
      {"", "", "", "", "ja_JP.eucJP", "ja"},
      {"", "", "", "", "fr_CA.UTF-8", "fr"},
      {"", "", "", "", "es_MX", "es"},
      {"", "", "", "", "ru_RU.KOI8-R", "ru"},
      {"", "", "", "", "pl_PL", "pl"},
      {"", "", "", "", "C", "en"},
      {"", "", "", "", "C.UTF-8", "en"},
      {"", "", "", "", "POSIX", "en"},
      {"", "", "", "", "en_GB.UTF-8", "en"},
      {"", "", "", "", "it_IT.UTF-8", "en"},
      {"", "", "", "", "", "en"},
      {"", "", "", "fr_FR.UTF-8", "de_DE.UTF-8", "fr"},
      {"", "", "ru_RU.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "ru"},
      {"", "it:pl:de", "", "", "de_DE.UTF-8", "pl"},
      {"", "it", "", "", "ja_JP.UTF-8", "ja"},
      {"", "en_US:de", "", "", "de_DE.UTF-8", "en"},
      {"", "de_DE@euro", "", "", "C", "de"},
      {"es", "", "", "", "de_DE.UTF-8", "es"},
      {"ja", "fr", "fr_FR", "", "de_DE.UTF-8", "ja"},
      {"it:zh-CN", "", "", "", "de_DE.UTF-8", "zh_CN"},
      // Chinese in traditional characters has no catalog: the simplified one is not it.
      {"zh-Hant-TW", "", "", "", "de_DE.UTF-8", "en"},
      {"zh-TW", "", "", "", "", "en"},
      {"zh-HK", "", "", "", "", "en"},
      {"zh-Hant", "", "", "", "", "en"},
      {"zh-TW:de", "", "", "", "", "de"},
      {"zh-Hans-TW", "", "", "", "", "zh_CN"},
      {"", "", "", "", "zh_TW.UTF-8", "en"},
      {"", "zh_HK:ja", "", "", "zh_CN.UTF-8", "ja"},
      {"../../etc/passwd", "", "", "", "de_DE.UTF-8", "en"},
      {"de/../fr", "", "", "", "", "en"},
  };
  English en;
  for (auto& c : cases) {
    vt::ScopedEnv e1("VESSORA_LANG", c.own), e2("LANGUAGE", c.language), e3("LC_ALL", c.lcAll),
        e4("LC_MESSAGES", c.lcMessages), e5("LANG", c.lang);
    std::string got = useWantedLanguage(wantedLanguages(plat::getEnv("VESSORA_LANG"), plat::preferredLanguages()));
    EXPECT_EQ(got, c.want) << "VESSORA_LANG=" << c.own << " LANGUAGE=" << c.language << " LC_ALL=" << c.lcAll
                           << " LC_MESSAGES=" << c.lcMessages << " LANG=" << c.lang;
    EXPECT_EQ(language(), got);
  }
  // Windows' spelling, as GetUserPreferredUILanguages gives it.
  auto have = embeddedLanguages();
  EXPECT_EQ(matchLanguage({"zh-Hans-CN"}, have), "zh_CN");
  EXPECT_EQ(matchLanguage({"pt-BR", "de-DE"}, have), "pt_BR");
  EXPECT_EQ(matchLanguage({"sv-SE", "de-CH"}, have), "de");
  EXPECT_EQ(matchLanguage({"en-US", "de-DE"}, have), "en");
  ASSERT_FALSE(useLanguage("ja"));
  for (const char* bad : {"xx", "../de", "de.mo", ""}) EXPECT_TRUE(useLanguage(bad)) << bad;
  EXPECT_EQ(language(), "ja");  // the last good one stays
}

TEST(I18n, SizesAndRatesInEachLanguage) {
  English en;
  const std::pair<const char*, const char*> want[] = {{"en", "12.4 MB"}, {"de", "12,4 MB"}, {"fr", "12,4 MB"},
                                                     {"es", "12,4 MB"}, {"pt_BR", "12,4 MB"}, {"ru", "12,4 MB"},
                                                     {"pl", "12,4 MB"}, {"ja", "12.4 MB"}, {"zh_CN", "12.4 MB"}};
  for (auto [lang, size] : want) {
    ASSERT_FALSE(useLanguage(lang)) << lang;
    EXPECT_EQ(sizeText(12.4e6), size) << lang;
    EXPECT_EQ(sizeText(2.25e9).find(lang == std::string("en") || lang == std::string("ja") ||
                                            lang == std::string("zh_CN")
                                        ? "2.25"
                                        : "2,25"),
              0u)
        << lang;
    std::string line = downloadLine("o/port", 1500000, 12400000, 2300000);
    EXPECT_NE(line.find(sizeText(2.3e6)), std::string::npos) << line;
    EXPECT_NE(line.find(size), std::string::npos) << line;
  }
  EXPECT_EQ(duration(754), "12m34s");
}

namespace {

struct Po {
  std::string header;
  struct Entry {
    std::string id, plural;
    std::vector<std::string> strs;  // msgstr, or the plural forms
  };
  std::vector<Entry> entries;
};

// The entries of a .po or .pot file, obsolete ones left out, strings joined and unescaped.
Po readPo(const std::string& path) {
  Po r;
  std::ifstream in(path);
  std::string line, id, plural, *cur = nullptr;
  std::vector<std::string> strs;
  bool have = false;
  auto flush = [&] {
    if (have) {
      if (id.empty() && !strs.empty()) r.header = strs[0];
      else r.entries.push_back({id, plural, strs});
    }
    id.clear(), plural.clear(), strs.clear(), have = false, cur = nullptr;
  };
  auto unq = [](const std::string& s) {
    std::string q = s.substr(s.find('"') + 1);
    q.pop_back();
    std::string o;
    for (size_t i = 0; i < q.size(); i++) {
      if (q[i] != '\\' || i + 1 == q.size()) {
        o += q[i];
        continue;
      }
      char c = q[++i];
      o += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return o;
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("msgid ")) flush(), have = true, id = unq(line), cur = &id;
    else if (line.starts_with("msgid_plural ")) plural = unq(line), cur = &plural;
    else if (line.starts_with("msgstr")) strs.push_back(unq(line)), cur = &strs.back();
    else if (line[0] == '"' && cur) *cur += unq(line);
  }
  flush();
  return r;
}

std::multiset<std::string> holes(const std::string& s) {
  std::multiset<std::string> r;
  size_t next = 0;
  static const std::regex re(R"(\{(\d*)\})");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    r.insert((*it)[1].length() ? (*it)[1].str() : std::to_string(next++));
  return r;
}

}  // namespace

// The shipped catalogs: each passes msgfmt's check; each msgid is in the template, and the
// template is what the sources mark now (scripts/po.sh was run); every text is translated
// and keeps its placeholders.
TEST(I18n, ShippedCatalogsAgreeWithTheSources) {
  std::string src = VESSORA_SOURCE_DIR;
  vt::TempDir d;
  std::string out;
  auto r = term::MakeCommand(src + "/scripts/po.sh", {"pot", d / "now.pot"}).Run(&out);
  ASSERT_TRUE(r && *r == 0) << out;
  Po now = readPo(d / "now.pot"), pot = readPo(src + "/po/vessora.pot");
  std::set<std::string> marked, inPot;
  for (auto& e : now.entries) marked.insert(e.id);
  for (auto& e : pot.entries) inPot.insert(e.id);
  for (auto& m : marked) EXPECT_TRUE(inPot.count(m)) << "po/vessora.pot lacks \"" << m << "\": run scripts/po.sh";
  for (auto& m : inPot) EXPECT_TRUE(marked.count(m)) << "po/vessora.pot holds \"" << m << "\", no longer marked";
  ASSERT_GT(marked.size(), 50u);

  std::vector<std::string> langs;
  for (auto& f : fs::directory_iterator(src + "/po"))
    if (f.path().extension() == ".po") langs.push_back(f.path().stem().string());
  std::sort(langs.begin(), langs.end());
  EXPECT_EQ(langs, embeddedLanguages());
  for (auto& lang : langs) {
    std::string path = src + "/po/" + lang + ".po";
    r = term::MakeCommand("msgfmt", {"--check", "-o", "/dev/null", path}).Run(&out);
    EXPECT_TRUE(r && *r == 0) << lang << ": " << out;
    Po po = readPo(path);
    std::string_view mo;
    ASSERT_TRUE(embedded("po/" + lang + ".mo", mo)) << lang;
    auto cat = Catalog::parse(mo);
    ASSERT_TRUE(cat) << lang;
    EXPECT_NE(po.header.find("Language: " + lang + "\n"), std::string::npos) << lang;
    for (auto& [id, plural, strs] : po.entries) {
      EXPECT_TRUE(inPot.count(id)) << lang << ": \"" << id << "\" is not in po/vessora.pot (stale)";
      for (size_t form = 0; form < strs.size(); form++) {
        const std::string& s = strs[form];
        EXPECT_FALSE(s.empty()) << lang << ": \"" << id << "\" is not translated";
        // A plural form may leave the count out ("the folder before") when it serves n == 1
        // alone; nothing else may go.
        auto want = holes(plural.empty() ? id : plural), got = holes(s);
        if (!plural.empty() && got.size() + 1 == want.size()) {
          want.erase(want.find("0"));
          for (unsigned long long n = 0; n < 1000; n++)
            if (n != 1) EXPECT_NE(cat->pluralIndex(n), form) << lang << ": \"" << s << "\" has no count, yet serves n=" << n;
        }
        EXPECT_EQ(got, want) << lang << ": \"" << id << "\" -> \"" << s << "\"";
      }
    }
  }
}

// A port's own texts in the user's language, the plain ones wherever a translation leaves
// a text out; what is not text (ids, files, patterns, commands) never changes.
TEST(I18n, ManifestTranslationsFallBackToThePlainTexts) {
  const char* json = R"({"title": "Lantern Keep", "repo": "o/keep", "note": {"linux": "Plain Linux note.", "default": "Plain note."},
    "game": {"name": "Lantern Keep", "files": ["keep.exe"]}, "setup": {"default": ["sh", "s.sh", "{game}"]}, "play": "K*",
    "choices": [{"id": "hd", "label": "HD textures", "note": "Sharper"}, {"id": "music", "label": "Soundtrack"}],
    "versions": [{"file": "keep.exe", "sha256": "0000000000000000000000000000000000000000000000000000000000000000", "name": "Keep 1.0", "ok": false}],
    "hints": [{"match": "disk full", "says": "Free some space."}, {"match": "no net", "says": "Connect."}],
    "translations": {
      "de": {"title": "Laternenburg", "note": {"default": "Deutsche Notiz."}, "game": {"name": "Laternenburg"},
             "choices": {"hd": {"label": "HD-Texturen"}, "nothere": {"label": "x"}}, "versions": {"Keep 1.0": "Burg 1.0"},
             "hints": {"disk full": "Schaffe Platz."}},
      "pt-BR": {"title": "Fortaleza", "game": {"name": ""}},
      "ja": null
    }})";
  auto m = parseManifest(json);
  ASSERT_TRUE(m) << m.error().message();
  Manifest de = m->localized("de_AT");
  EXPECT_EQ(de.title, "Laternenburg");
  EXPECT_EQ(de.game.name, "Laternenburg");
  EXPECT_EQ(de.note.at("default"), "Deutsche Notiz.");
  EXPECT_EQ(de.note.at("linux"), "Plain Linux note.");  // the plain text for a system the translation left out
  ASSERT_EQ(de.choices.size(), 2u);
  EXPECT_EQ(de.choices[0].label, "HD-Texturen");
  EXPECT_EQ(de.choices[0].note, "Sharper");
  EXPECT_EQ(de.choices[1].label, "Soundtrack");
  EXPECT_EQ(de.versions[0].name, "Burg 1.0");
  EXPECT_EQ(de.hints[0].says, "Schaffe Platz.");
  EXPECT_EQ(de.hints[1].says, "Connect.");
  EXPECT_EQ(de.hints[0].match, "disk full");
  EXPECT_EQ(de.choices[0].id, "hd");
  EXPECT_EQ(de.game.files, m->game.files);
  EXPECT_EQ(de.setup, m->setup);
  EXPECT_EQ(de.name(), m->name());
  Manifest pt = m->localized("pt_BR");
  EXPECT_EQ(pt.title, "Fortaleza");
  EXPECT_EQ(pt.game.name, "Lantern Keep");  // blank: the plain one
  for (const char* lang : {"en", "fr", "ja", "zh_CN"}) {
    Manifest same = m->localized(lang);
    EXPECT_EQ(same.title, "Lantern Keep") << lang;
    EXPECT_EQ(same.choices, m->choices) << lang;
  }

  // Through the session, as the installer starts: the start screen and the choices in German.
  English en;
  ASSERT_FALSE(useLanguage("de"));
  auto a = vt::makeApp(json);
  StartModel start = startOf(a->s);
  EXPECT_EQ(start.head, "Laternenburg wurde noch nicht gefunden");
  EXPECT_EQ(start.note, perOS(de.note));
  EXPECT_EQ(chooseOf(a->s).choices[0].label, "HD-Texturen");
  EXPECT_EQ(headerOf(a->s).title, "Laternenburg");
}
