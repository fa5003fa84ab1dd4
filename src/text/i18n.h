// Every text the user reads, in the user's language: GNU .mo catalogs read here (the
// Windows build is static and has no libintl), the language chosen from the system's
// preferences, numbers with that language's decimal separator.
//
//   marking ..... tr, trf, trn, trNoop (xgettext knows them: scripts/po.sh)
//   catalogs .... Catalog::parse, setLanguage, language
//   choosing .... normalLanguage, matchLanguage, wantedLanguages
//   numbers ..... decimal
//
// The English texts are the message ids; a message a catalog lacks shows in English.
// Placeholders are "{}" in order or "{0}", "{1}" by position (a translation may reorder
// them); a translation whose placeholders do not fit its arguments is not used.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace vessora {

// A compiled catalog. parse() bounds-checks every offset and refuses a file that does
// not hold together; a single entry that is not UTF-8 is left out (English shows).
class Catalog {
 public:
  static Result<Catalog> parse(std::string_view mo);
  // The translation of msgid; nullptr when there is none.
  const std::string* find(std::string_view msgid) const;
  // The form for n of the plural entry keyed by its singular; empty when there is none.
  std::string_view plural(std::string_view singular, unsigned long long n) const;
  // msgid (the singular for plural entries) to msgstr (plural forms joined by '\0').
  const std::map<std::string, std::string, std::less<>>& entries() const { return msgs_; }
  unsigned pluralCount() const { return nplurals_; }
  // The form index the catalog's Plural-Forms expression gives for n.
  unsigned long long pluralIndex(unsigned long long n) const;

 private:
  std::map<std::string, std::string, std::less<>> msgs_;
  std::string rule_ = "n != 1";
  unsigned nplurals_ = 2;
};

// The evaluated Plural-Forms expression (C syntax over n); an error when it does not parse.
Result<unsigned long long> evalPlural(std::string_view expr, unsigned long long n);

// Sets the language of every text from now on; code is "en" (cat null) or a catalog's
// name ("de", "pt_BR"). Catalogs stay alive for the program's life, so a text handed out
// before a switch stays valid. Safe to call while other threads translate.
void setLanguage(std::string code, std::shared_ptr<const Catalog> cat);
// The current language's code; "en" for the source texts.
std::string language();

// "de-DE", "de_DE.UTF-8", "de_de@euro" → "de_DE"; "C" and "POSIX" stay as they are.
std::string normalLanguage(std::string_view s);
// The first of wanted (in order) that is English or has a catalog among available:
// exactly (language_REGION), else by its language alone ("de_AT" → "de", "pt" → "pt_BR",
// "zh_SG" → "zh_CN"). "en" when the first such one is English, C or POSIX, or none is.
std::string matchLanguage(const std::vector<std::string>& wanted, const std::vector<std::string>& available);
// What the user wants, most wanted first: own (VESSORA_LANG, a colon list) when set,
// else what the system says (plat::preferredLanguages, asked by the caller).
std::vector<std::string> wantedLanguages(std::string_view own, std::vector<std::string> system);

// "a, b or c" and "a, b and c" in the current language.
std::string anyOf(const std::vector<std::string>& items);
std::string allOf(const std::vector<std::string>& items);

// v with the given decimals and the current language's separator ("12.4", "12,4").
std::string decimal(double v, int places);

namespace i18n {
std::string fill(std::string_view tmpl, const std::vector<std::string>& args, bool& ok);
inline std::string arg(std::string s) { return s; }
inline std::string arg(const char* s) { return s; }
inline std::string arg(std::string_view s) { return std::string(s); }
template <class T>
  requires std::is_integral_v<T>
std::string arg(T v) {
  return std::to_string(v);
}
std::string format(std::string_view msgid, std::string_view translated, const std::vector<std::string>& args);
std::string pick(std::string_view singular, std::string_view plural, unsigned long long n);
}  // namespace i18n

// The translation of msgid ("" stays "").
std::string tr(std::string_view msgid);
// Marks a text kept in English as a key (compared, mapped) and translated where shown.
constexpr const char* trNoop(const char* msgid) { return msgid; }
// The translation of msgid with its placeholders filled.
template <class... A>
std::string trf(std::string_view msgid, const A&... args) {
  return i18n::format(msgid, tr(msgid), {i18n::arg(args)...});
}
// The plural form for n, its placeholders filled (n is not filled in by itself: pass it).
template <class... A>
std::string trn(std::string_view singular, std::string_view plural, unsigned long long n, const A&... args) {
  return i18n::format(n == 1 ? singular : plural, i18n::pick(singular, plural, n), {i18n::arg(args)...});
}

}  // namespace vessora
