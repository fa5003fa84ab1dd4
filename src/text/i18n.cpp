/*
 * Reads gettext .mo catalogs, keeps the language in use and turns message ids into filled-in text.
 * Catalog::parse copies the entries and hands the header to pluralForms, which takes a plural rule
 * only after trying it out with evalPlural. setLanguage then publishes the catalog through an
 * atomic pointer, which tr, pick and language read without a lock; until then, and for a message
 * without a translation, the caller's own English text is used. The rest chooses a language from
 * the wanted ones, joins lists and writes decimals in the style of the language in use.
 */
#include "i18n.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>


namespace vessora {

namespace {

// ---- the Plural-Forms expression: C operators over n, recursive descent ----

struct PluralParser {
  std::string_view s;
  unsigned long long n;
  size_t at = 0;
  // Counts open ternary and unary calls together, so one pair of parentheses costs two. The limit
  // of 100 keeps a deeply nested rule from exhausting the stack.
  int depth = 0;
  // Once set it stays set: parsing goes on with meaningless values, and evalPlural discards the
  // result at the end.
  bool bad = false;

  void blank() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) at++;
  }
  // On a mismatch only the blanks before the operator are consumed, so the caller can try another
  // one.
  bool eat(std::string_view op) {
    blank();
    if (s.substr(at, op.size()) != op) return false;
    // "<" must not take the first half of "<=", nor "=" of "==" the like.
    if (op.size() == 1 && (op == "<" || op == ">" || op == "!") && at + 1 < s.size() && s[at + 1] == '=') return false;
    at += op.size();
    return true;
  }
  // Both branches are parsed whatever the condition, since the text must be consumed either way.
  // The last branch is a ternary itself, so chains group to the right: in "n==1 ? 0 : n==2 ? 1 :
  // 2" with n = 2 the outer condition is 0 and the inner one gives 1.
  unsigned long long ternary() {
    if (++depth > 100) return bad = true, 0;
    unsigned long long c = orOp();
    if (eat("?")) {
      unsigned long long a = ternary();
      if (!eat(":")) bad = true;
      unsigned long long b = ternary();
      c = c ? a : b;
    }
    depth--;
    return c;
  }
  // The new operand stands left of || so that it is parsed even when v is already true. The other
  // way round, C++ would skip the call and leave its text unread; andOp does the same for &&.
  unsigned long long orOp() {
    unsigned long long v = andOp();
    while (eat("||")) v = andOp() || v;
    return v;
  }
  unsigned long long andOp() {
    unsigned long long v = eq();
    while (eat("&&")) v = eq() && v;
    return v;
  }
  unsigned long long eq() {
    unsigned long long v = rel();
    for (;;) {
      if (eat("==")) v = v == rel();
      else if (eat("!=")) v = v != rel();
      else return v;
    }
  }
  unsigned long long rel() {
    unsigned long long v = add();
    for (;;) {
      if (eat("<=")) v = v <= add();
      else if (eat(">=")) v = v >= add();
      else if (eat("<")) v = v < add();
      else if (eat(">")) v = v > add();
      else return v;
    }
  }
  // Arithmetic is unsigned and wraps: "n-2" with n = 1 is the largest 64-bit value, not -1.
  unsigned long long add() {
    unsigned long long v = mul();
    for (;;) {
      if (eat("+")) v += mul();
      else if (eat("-")) v -= mul();
      else return v;
    }
  }
  unsigned long long mul() {
    unsigned long long v = unary();
    for (;;) {
      bool div = false, mod = false;
      if (eat("*")) v *= unary();
      else if ((div = eat("/")) || (mod = eat("%"))) {
        unsigned long long d = unary();
        // A zero divisor makes the rule fail for this n instead of reaching C++'s undefined
        // division.
        if (d == 0) return bad = true, 0;
        v = div ? v / d : v % d;
      } else return v;
    }
  }
  unsigned long long unary() {
    if (++depth > 100) return bad = true, 0;
    unsigned long long v;
    if (eat("!")) v = !unary();
    else v = primary();
    depth--;
    return v;
  }
  unsigned long long primary() {
    blank();
    if (at >= s.size()) return bad = true, 0;
    if (s[at] == 'n') return at++, n;
    if (s[at] == '(') {
      at++;
      unsigned long long v = ternary();
      if (!eat(")")) bad = true;
      return v;
    }
    if (!std::isdigit(static_cast<unsigned char>(s[at]))) return bad = true, 0;
    unsigned long long v = 0;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
      // Tested before the next digit is added, so a literal can reach 1000000009 at most and v
      // never overflows.
      if (v > 100000000) return bad = true, 0;
      v = v * 10 + static_cast<unsigned>(s[at++] - '0');
    }
    return v;
  }
};

// Puts the number together byte by byte, so neither the host's byte order nor alignment matters.
// The caller must have checked that four bytes exist at that position.
uint32_t word(std::string_view b, uint64_t at, bool big) {
  auto u = [&](uint64_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return big ? u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3) : u(3) << 24 | u(2) << 16 | u(1) << 8 | u(0);
}

// Well-formed UTF-8 as cairo takes it: no overlong forms, surrogates or values past U+10FFFF.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes, with 9 for a byte that cannot begin a character. Starting
    // at 0xc2 already rules out overlong two-byte forms, so the check below needs only the longer
    // ones.
    size_t more = c < 0x80 ? 0 : c >= 0xc2 && c <= 0xdf ? 1 : c >= 0xe0 && c <= 0xef ? 2 : c >= 0xf0 && c <= 0xf4 ? 3 : 9;
    // For a single byte the added 1 makes the comparison false; for longer characters it catches
    // one cut short, such as a two-byte lead in the last position.
    if (more == 9 || i + more >= s.size() + (more == 0)) return false;
    // The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for one, two or three
    // continuation bytes.
    uint32_t cp = more == 0 ? c : c & (0x3f >> more);
    for (size_t k = 1; k <= more; k++) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    if ((more == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (more == 3 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    i += more + 1;
  }
  return true;
}

// The header's "Plural-Forms: nplurals=3; plural=(...);" line.
void pluralForms(std::string_view header, unsigned& count, std::string& rule) {
  size_t p = header.find("Plural-Forms:");
  if (p == std::string_view::npos) return;
  std::string_view line = header.substr(p);
  line = line.substr(0, line.find('\n'));
  size_t np = line.find("nplurals="), pl = line.find("plural=", np == std::string_view::npos ? 0 : np + 9);
  if (np == std::string_view::npos || pl == std::string_view::npos) return;
  unsigned c = 0;
  // Stopping at 100 keeps c from overflowing on a long run of digits; the range check below then
  // refuses it.
  for (size_t i = np + 9; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && c < 100; i++)
    c = c * 10 + static_cast<unsigned>(line[i] - '0');
  std::string_view e = line.substr(pl + 7);
  e = e.substr(0, e.find(';'));
  if (c == 0 || c > 6) return;
  // A rule that fails or points past the forms is not taken: English's rule stays.
  for (unsigned long long n = 0; n < 1000; n++) {
    auto v = evalPlural(e, n);
    if (!v || *v >= c) return;
  }
  // Count and rule change together and only after every test passed, so a refused header leaves
  // both as they were.
  count = c;
  rule = std::string(e);
}

// The language in use; every one set stays alive, so texts handed out stay valid.
struct Active {
  std::string code;
  std::shared_ptr<const Catalog> cat;
};
// Points at the newest entry of kept, or is null before the first setLanguage. Readers hold no
// lock, so entries must never be removed; the unique_ptr keeps each at its address when the vector
// grows.
std::atomic<const Active*> active{nullptr};
std::mutex keepMu;
std::vector<std::unique_ptr<Active>> kept;

// The acquire pairs with the release in setLanguage: who sees the pointer also sees the finished
// entry behind it.
const Active* current() { return active.load(std::memory_order_acquire); }

}  // namespace

Result<unsigned long long> evalPlural(std::string_view expr, unsigned long long n) {
  PluralParser p{expr, n};
  unsigned long long v = p.ternary();
  p.blank();
  // Text left over is a failure too: "n 1" stops after n.
  if (p.bad || p.at != expr.size()) return fail("the plural rule \"" + std::string(expr) + "\" does not parse");
  return v;
}

Result<Catalog> Catalog::parse(std::string_view b) {
  // Guarantees that the header words read below lie inside the data.
  if (b.size() < 28) return fail("not a message catalog: too short");
  bool big;
  if (word(b, 0, false) == 0x950412de) big = false;
  else if (word(b, 0, true) == 0x950412de) big = true;
  else return fail("not a message catalog: no .mo magic number");
  if ((word(b, 4, big) >> 16) > 1) return fail("message catalog of an unknown revision");
  // Held in 64 bits so that the sums and products of these 32-bit values cannot wrap past the
  // bounds checks.
  uint64_t count = word(b, 8, big), orig = word(b, 12, big), trans = word(b, 16, big);
  if (orig + count * 8 > b.size() || trans + count * 8 > b.size())
    return fail("message catalog damaged: its tables run past its end");
  // A table entry is a length followed by an offset, eight bytes in all. The tables were checked
  // above, but each string's place still has to be.
  auto str = [&](uint64_t table, uint64_t i) -> std::optional<std::string_view> {
    uint64_t len = word(b, table + i * 8, big), off = word(b, table + i * 8 + 4, big);
    if (off + len > b.size()) return std::nullopt;
    return b.substr(off, len);
  };
  Catalog c;
  for (uint64_t i = 0; i < count; i++) {
    auto id = str(orig, i), s = str(trans, i);
    if (!id || !s) return fail("message catalog damaged: entry " + std::to_string(i) + " runs past its end");
    // The entry with the empty id is the catalog's header; it supplies the plural rule and is not
    // stored as a message.
    if (id->empty()) {
      pluralForms(*s, c.nplurals_, c.rule_);
      continue;
    }
    // A plural entry's id is the singular, a NUL and the plural; the singular alone is the key.
    // The translation is stored whole, with NULs between its forms.
    std::string_view key = id->substr(0, id->find('\0'));
    // Skipping an empty or malformed translation makes lookups fall back to the original text.
    if (s->empty() || !validUtf8(*s)) continue;
    c.msgs_.emplace(std::string(key), std::string(*s));
  }
  return c;
}

const std::string* Catalog::find(std::string_view msgid) const {
  auto it = msgs_.find(msgid);
  return it == msgs_.end() ? nullptr : &it->second;
}

unsigned long long Catalog::pluralIndex(unsigned long long n) const {
  auto v = evalPlural(rule_, n);
  // The rule was tried only for n below 1000, so a larger n may still fail or point past the
  // forms; English's choice then applies, 0 for one and 1 otherwise.
  return v && *v < nplurals_ ? *v : (n != 1);
}

// Drops as many forms as the index says: with index 2, "a", "b", "c" leaves "c". Too few forms
// give an empty view, which pick takes as no translation. The view points into this catalog.
std::string_view Catalog::plural(std::string_view singular, unsigned long long n) const {
  const std::string* s = find(singular);
  if (!s) return {};
  std::string_view forms = *s;
  for (unsigned long long i = pluralIndex(n); i > 0; i--) {
    size_t z = forms.find('\0');
    if (z == std::string_view::npos) return {};
    forms.remove_prefix(z + 1);
  }
  return forms.substr(0, forms.find('\0'));
}

void setLanguage(std::string code, std::shared_ptr<const Catalog> cat) {
  std::lock_guard lock(keepMu);
  // The entry must be in kept before its address is published; the lock keeps two setters from
  // changing the vector at once.
  kept.push_back(std::make_unique<Active>(Active{std::move(code), std::move(cat)}));
  active.store(kept.back().get(), std::memory_order_release);
}

std::string language() {
  const Active* a = current();
  return a ? a->code : "en";
}

std::string tr(std::string_view msgid) {
  const Active* a = current();
  if (msgid.empty()) return {};
  if (a && a->cat)
    if (const std::string* s = a->cat->find(msgid)) return std::string(s->substr(0, s->find('\0')));
  return std::string(msgid);
}

namespace i18n {

// "{}" takes the argument at its own place in the order, "{1}" the one with that index from 0, and
// doubled braces give one. On failure ok is false and the result holds only what came before the
// fault. Unused arguments are no failure.
std::string fill(std::string_view t, const std::vector<std::string>& args, bool& ok) {
  std::string r;
  size_t next = 0;
  ok = true;
  for (size_t i = 0; i < t.size(); i++) {
    char c = t[i];
    if (c == '}' && i + 1 < t.size() && t[i + 1] == '}') {
      r += '}', i++;
    } else if (c == '{' && i + 1 < t.size() && t[i + 1] == '{') {
      r += '{', i++;
    } else if (c == '{') {
      size_t end = t.find('}', i);
      if (end == std::string_view::npos) return ok = false, r;
      std::string_view in = t.substr(i + 1, end - i - 1);
      size_t at = next++;
      if (!in.empty()) {
        // Two digits at most, and digits only, so that stoi can neither throw nor overflow.
        if (in.size() > 2 || !std::all_of(in.begin(), in.end(), [](char d) { return d >= '0' && d <= '9'; }))
          return ok = false, r;
        at = static_cast<size_t>(std::stoi(std::string(in)));
      }
      if (at >= args.size()) return ok = false, r;
      r += args[at];
      i = end;
    } else if (c == '}') {
      return ok = false, r;
    } else {
      r += c;
    }
  }
  return r;
}

// A translation whose placeholders do not fit the arguments is given up as a whole, and the
// original message is filled instead.
std::string format(std::string_view msgid, std::string_view translated, const std::vector<std::string>& args) {
  bool ok;
  std::string r = fill(translated, args, ok);
  if (ok) return r;
  return fill(msgid, args, ok);
}

std::string pick(std::string_view singular, std::string_view plural, unsigned long long n) {
  const Active* a = current();
  if (a && a->cat) {
    std::string_view s = a->cat->plural(singular, n);
    if (!s.empty()) return std::string(s);
  }
  return std::string(n == 1 ? singular : plural);
}

}  // namespace i18n

std::string normalLanguage(std::string_view s) {
  // Encoding and modifier do not count: "de_DE.UTF-8" becomes "de_DE", and "C.UTF-8" becomes "C".
  s = s.substr(0, s.find_first_of(".@"));
  if (s == "C" || s == "POSIX") return std::string(s);
  std::string r;
  bool region = false;
  for (char c : s) {
    if (c == '-' || c == '_') {
      if (region) break;  // "zh-Hans-CN": the script goes; the region is what we match
      region = true;
      r += '_';
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    r += static_cast<char>(region ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
  }
  // Only a four-character part is cut, so "es_419" keeps its region.
  if (r.size() > 5 && r.find('_') != std::string::npos) {
    // "zh_Hans_CN" arrives as "zh_HANS": a script, not a region; keep the language only.
    if (r.size() - r.find('_') - 1 == 4) r.erase(r.find('_'));
  }
  return r;
}

// The order of wanted counts more than a close match: each entry tries its exact code, then the
// bare language, then another region of it, before the next gets a turn. With "pt_PT" and "de"
// wanted and "pt_BR" and "de" available, the result is "pt_BR". Available codes are compared as
// they stand, so they must be spelled as normalLanguage spells them.
std::string matchLanguage(const std::vector<std::string>& wanted, const std::vector<std::string>& available) {
  for (const auto& w0 : wanted) {
    std::string w = normalLanguage(w0);
    if (w.empty()) continue;
    if (w == "C" || w == "POSIX") return "en";
    std::string lang = w.substr(0, w.find('_'));
    if (lang == "en") return "en";
    for (auto& a : available)
      if (a == w) return a;
    for (auto& a : available)
      if (a == lang) return a;
    for (auto& a : available)
      if (a.substr(0, a.find('_')) == lang) return a;
  }
  return "en";
}

std::vector<std::string> wantedLanguages(std::string_view own, std::vector<std::string> system) {
  // A list of its own replaces the system's entirely; nothing is appended from it.
  if (own.empty()) return system;
  std::vector<std::string> r;
  size_t at = 0;
  for (;;) {
    size_t c = own.find(':', at);
    // Empty parts are skipped: "de::fr" gives two entries. At the last part c is npos, and substr
    // cuts the oversized length to what is left.
    if (std::string part{own.substr(at, c - at)}; !part.empty()) r.push_back(part);
    if (c == std::string::npos) return r;
    at = c + 1;
  }
}

// Three items give "a, b and c": the loop joins all but the last, which the final phrase adds.
// Separator and phrase are messages themselves, so a language can bring its own.
static std::string listOf(const std::vector<std::string>& items, bool any) {
  if (items.empty()) return "";
  std::string head = items[0];
  for (size_t i = 1; i + 1 < items.size(); i++) head += tr(", ") + items[i];
  if (items.size() == 1) return head;
  return any ? trf("{} or {}", head, items.back()) : trf("{} and {}", head, items.back());
}

std::string anyOf(const std::vector<std::string>& items) { return listOf(items, true); }
std::string allOf(const std::vector<std::string>& items) { return listOf(items, false); }

std::string decimal(double v, int places) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(places, 0, 6), v);
  std::string s = buf;
  // Languages that write a decimal comma; the rest (English, Japanese, Chinese) a point.
  static const char* const comma[] = {"de", "fr", "es", "pt", "ru", "pl", "it", "nl", "cs", "sv", "da", "fi", "nb", "tr", "uk"};
  std::string code = language();
  // The region plays no part: "de_AT" is looked up as "de", so 1.5 with one place becomes "1,5".
  std::string lang = code.substr(0, code.find('_'));
  if (std::any_of(std::begin(comma), std::end(comma), [&](const char* c) { return lang == c; }))
    std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

}  // namespace vessora
