// Fallback faces through fontconfig. The library is the system's own, loaded when first
// needed: a portable executable then reads the system's configuration with the
// matching version of the library and uses its caches, and starts where it is missing.
#include "platform/fonts.h"
#include "platform/posix/library.h"

namespace vessora::plat {

namespace {

using FcBool = int;
// These declarations stand in for fontconfig's header. The structs stay incomplete because they
// are only passed around as pointers; the signatures in Fc must match the library's, as no
// compiler checks them.
struct FcPattern;
struct FcCharSet;
struct FcConfig;
enum FcResult { FcResultMatch = 0 };
enum FcMatchKind { FcMatchPattern = 0 };
constexpr int kWeightBold = 200;

// The functions found by fc(). They may be called only when ok is true; otherwise some can be
// null.
struct Fc {
  FcBool (*init)();
  FcPattern* (*patternCreate)();
  void (*patternDestroy)(FcPattern*);
  FcBool (*addString)(FcPattern*, const char*, const unsigned char*);
  FcBool (*addInteger)(FcPattern*, const char*, int);
  FcBool (*addCharSet)(FcPattern*, const char*, const FcCharSet*);
  FcCharSet* (*charSetCreate)();
  FcBool (*charSetAddChar)(FcCharSet*, unsigned);
  void (*charSetDestroy)(FcCharSet*);
  FcBool (*charSetHasChar)(const FcCharSet*, unsigned);
  FcBool (*configSubstitute)(FcConfig*, FcPattern*, FcMatchKind);
  void (*defaultSubstitute)(FcPattern*);
  FcPattern* (*fontMatch)(FcConfig*, FcPattern*, FcResult*);
  FcResult (*getString)(const FcPattern*, const char*, int, unsigned char**);
  FcResult (*getInteger)(const FcPattern*, const char*, int, int*);
  FcResult (*getCharSet)(const FcPattern*, const char*, int, FcCharSet**);
  bool ok = false;
};

// The static is filled on the first call, once even with several threads, and a failure is
// remembered too: the library is not tried again. The pointers outlive lib because Library never
// closes its handle.
const Fc& fc() {
  static const Fc f = [] {
    Fc r{};
    Library lib("libfontconfig.so.1");
    auto get = [&](auto& fn, const char* name) { lib.bind(fn, name); };
    get(r.init, "FcInit");
    get(r.patternCreate, "FcPatternCreate");
    get(r.patternDestroy, "FcPatternDestroy");
    get(r.addString, "FcPatternAddString");
    get(r.addInteger, "FcPatternAddInteger");
    get(r.addCharSet, "FcPatternAddCharSet");
    get(r.charSetCreate, "FcCharSetCreate");
    get(r.charSetAddChar, "FcCharSetAddChar");
    get(r.charSetDestroy, "FcCharSetDestroy");
    get(r.charSetHasChar, "FcCharSetHasChar");
    get(r.configSubstitute, "FcConfigSubstitute");
    get(r.defaultSubstitute, "FcDefaultSubstitute");
    get(r.fontMatch, "FcFontMatch");
    get(r.getString, "FcPatternGetString");
    get(r.getInteger, "FcPatternGetInteger");
    get(r.getCharSet, "FcPatternGetCharSet");
    // The order matters: init may be null unless complete() is true.
    r.ok = lib.complete() && r.init();
    return r;
  }();
  return f;
}

}  // namespace

// Gives one face at most, fontconfig's best match for the character and style, or an empty list
// when the library is missing or no face has the character.
std::vector<FontFile> fallbackFonts(char32_t c, bool bold, bool mono) {
  const Fc& f = fc();
  if (!f.ok) return {};
  FcPattern* p = f.patternCreate();
  FcCharSet* cs = f.charSetCreate();
  // Either may have been made without the other, so each is released on its own.
  if (!p || !cs) {
    if (p) f.patternDestroy(p);
    if (cs) f.charSetDestroy(cs);
    return {};
  }
  f.charSetAddChar(cs, c);
  f.addCharSet(p, "charset", cs);
  f.addString(p, "family", reinterpret_cast<const unsigned char*>(mono ? "monospace" : "sans-serif"));
  if (bold) f.addInteger(p, "weight", kWeightBold);
  // FcFontMatch expects both substitutions to have run on the pattern: first the user's and
  // system's rules, then defaults for what is still unset. The null configuration means the
  // current one.
  f.configSubstitute(nullptr, p, FcMatchPattern);
  f.defaultSubstitute(p);
  FcResult res;
  FcPattern* m = f.fontMatch(nullptr, p, &res);
  std::vector<FontFile> r;
  if (m) {
    // file and has point into m, so they are not freed here and are used before m is destroyed. A
    // match that names no character set is accepted as it is.
    unsigned char* file = nullptr;
    int index = 0;
    FcCharSet* has = nullptr;
    // The best match may still lack the character when no face has it.
    if (f.getString(m, "file", 0, &file) == FcResultMatch && file &&
        (f.getCharSet(m, "charset", 0, &has) != FcResultMatch || f.charSetHasChar(has, c))) {
      // A font collection holds several faces in one file, and the index picks one; without an
      // entry it is the first.
      if (f.getInteger(m, "index", 0, &index) != FcResultMatch) index = 0;
      r.push_back({reinterpret_cast<char*>(file), index});
    }
    f.patternDestroy(m);
  }
  // The pattern keeps its own reference to the character set, so both are released here.
  f.patternDestroy(p);
  f.charSetDestroy(cs);
  return r;
}

}  // namespace vessora::plat
