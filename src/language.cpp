/*
 * Matches the user's wanted languages against the embedded list, parses the chosen catalog and
 * makes it current; English, which needs no catalog, stands in when that fails.
 */
#include "language.h"

#include <memory>
#include <sstream>

#include "buildinfo.h"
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
  if (code.find_first_of("/\\.") != std::string::npos || !embedded("po/" + code + ".mo", mo))
    return Error("no catalog for the language \"" + code + "\"");
  auto c = Catalog::parse(mo);
  if (!c) return Error::wrap("po/" + code + ".mo: ", c.error());
  // Reached only with a parsed catalog, so a failure above leaves the current language as it was.
  setLanguage(code, std::make_shared<const Catalog>(std::move(*c)));
  return {};
}

std::string useWantedLanguage() {
  std::string code = matchLanguage(wantedLanguages(), embeddedLanguages());
  if (Error e = useLanguage(code)) {
    (void)useLanguage("en");
    return "en";
  }
  return code;
}

}  // namespace vessora
