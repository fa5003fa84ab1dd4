// The installer's language, from the catalogs embedded when it was built.
#pragma once
#include <string>
#include <vector>

#include "core/error.h"

namespace vessora {

// The languages with an embedded catalog ("de", "pt_BR"...), English not among them.
std::vector<std::string> embeddedLanguages();
// Shows every text from now on in code's language ("en": the source texts). An unknown
// code or a catalog that does not read is an error, and English stays.
[[nodiscard]] Error useLanguage(const std::string& code);
// The first of wanted (see wantedLanguages) that is embedded; English otherwise.
// Returns its code.
std::string useWantedLanguage(std::vector<std::string> wanted);

}  // namespace vessora
