/*
 * Puts one of the embedded catalogs in force for the program's texts. A list of wanted languages
 * is stripped of traditional Chinese and matched against the embedded codes; the match is then
 * looked up and parsed, with English as the way out when that fails.
 */
#include "language.h"

#include <cctype>
#include <memory>
#include <sstream>

#include "core/buildinfo.h"
#include "i18n.h"

namespace vessora {

std::vector<std::string> embeddedLanguages() {
  std::vector<std::string> r;
  std::istringstream in(languages);
  for (std::string l; in >> l;) r.push_back(l);
  return r;
}

Error useLanguage(const std::string& code) {
  if (code == "en") {
    setLanguage("en", nullptr);
    return {};
  }
  std::string_view mo;
  // Slashes, backslashes and dots are refused before the code becomes part of a name, so "../x" is
  // never looked up.
  if (code.find_first_of("/\\.") != std::string::npos || !embedded("po/" + code + ".mo", mo))
    return Error("no catalog for the language \"" + code + "\"");
  auto c = Catalog::parse(mo);
  if (!c) return Error::wrap("po/" + code + ".mo: ", c.error());
  setLanguage(code, std::make_shared<const Catalog>(std::move(*c)));
  return {};
}

namespace {

// Chinese in traditional characters ("zh-Hant", "zh-TW", "zh_HK.UTF-8"): no catalog here
// has them, and the simplified one is not theirs.
bool traditionalChinese(const std::string& wanted) {
  std::string s = wanted.substr(0, wanted.find_first_of(".@"));
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    size_t end = s.find_first_of("-_", at);
    std::string part;
    for (char c : s.substr(at, end - at)) part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    parts.push_back(part);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (parts[0] != "zh") return false;
  // Script beats region: "zh-Hans-HK" splits into zh, hans, hk and returns false here before hk
  // counts.
  for (auto& p : parts)
    if (p == "hans") return false;
  for (auto& p : parts)
    if (p == "hant" || p == "tw" || p == "hk" || p == "mo") return true;
  return false;
}

}  // namespace

std::string useWantedLanguage(std::vector<std::string> wanted) {
  // Must come before matching, which would fall back from "zh_TW" to "zh_CN" by language alone.
  std::erase_if(wanted, traditionalChinese);
  std::string code = matchLanguage(wanted, embeddedLanguages());
  if (Error e = useLanguage(code)) {
    (void)useLanguage("en");
    return "en";
  }
  return code;
}

}  // namespace vessora
