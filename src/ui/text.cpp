// Shaping with HarfBuzz, visual order with FriBiDi, and faces from the system for the
// letters the embedded ones lack.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/paths.h"
#include "platform/fonts.h"
#include "ui/text.h"
#include "platform/files.h"

namespace vessora {

namespace {

// One FreeType library for the process: faces made from it may outlive a kit inside
// cairo's own caches, so it is never shut down.
FT_Library freetype() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l)) return static_cast<FT_Library>(nullptr);
    return l;
  }();
  return lib;
}

const cairo_user_data_key_t ftKey{};
void doneFace(void* f) { FT_Done_Face(static_cast<FT_Face>(f)); }

// System faces are read through a stream of our own: FreeType's would open the path in
// the ANSI code page on Windows, and a CJK collection is too large to read whole.
unsigned long readStream(FT_Stream s, unsigned long offset, unsigned char* buf, unsigned long count) {
  auto* f = static_cast<std::FILE*>(s->descriptor.pointer);
  if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return count == 0 ? 1 : 0;
  if (count == 0) return 0;
  return static_cast<unsigned long>(std::fread(buf, 1, count, f));
}

void closeStream(FT_Stream s) {
  std::fclose(static_cast<std::FILE*>(s->descriptor.pointer));
  delete s;
}

FT_Face openFile(const std::string& path, int index) {
  std::FILE* f = openForReading(path);
  if (!f) return nullptr;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  if (size <= 0) {
    std::fclose(f);
    return nullptr;
  }
  auto* s = new FT_StreamRec{};
  s->size = static_cast<unsigned long>(size);
  s->descriptor.pointer = f;
  s->read = readStream;
  s->close = closeStream;
  FT_Open_Args args{};
  args.flags = FT_OPEN_STREAM;
  args.stream = s;
  FT_Face face = nullptr;
  // FreeType closes the stream itself, also when opening fails.
  if (FT_Open_Face(freetype(), &args, index, &face)) return nullptr;
  return face;
}

// HarfBuzz reads the layout tables through FreeType, so one open face serves both.
hb_blob_t* table(hb_face_t*, hb_tag_t tag, void* user) {
  auto face = static_cast<FT_Face>(user);
  FT_ULong length = 0;
  if (tag == 0 || FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) || length == 0) return nullptr;
  auto* bytes = static_cast<FT_Byte*>(std::malloc(length));
  if (!bytes) return nullptr;
  if (FT_Load_Sfnt_Table(face, tag, 0, bytes, &length)) {
    std::free(bytes);
    return nullptr;
  }
  return hb_blob_create(reinterpret_cast<const char*>(bytes), static_cast<unsigned>(length), HB_MEMORY_MODE_WRITABLE,
                        bytes, std::free);
}

bool isMark(char32_t c) {
  auto g = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
  return g == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || g == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
         g == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

bool isVariation(char32_t c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }
bool isJoiner(char32_t c) { return c == 0x200D; }
// Characters without a shape of their own: they go with the face of what they follow.
bool isIgnorable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || isVariation(c) ||
         (c >= 0xE0000 && c <= 0xE0FFF);
}

bool maybeRTL(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B ||
         c == 0x202E || c == 0x2067;
}

// Ideographs, kana, hangul and their punctuation: lines may wrap around each of them.
bool isWide(char32_t c) {
  return (c >= 0x2E80 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3100 && c <= 0x31FF) ||
         (c >= 0x3200 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool closes(char32_t c) {
  static const char32_t list[] = {0x3001, 0x3002, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF01, 0xFF1F, 0xFF09, 0x300D,
                                  0x300F, 0x3011, 0x3015, 0x3009, 0x300B, 0x3017, 0x3019, 0x301B, 0x30FC, 0x3005,
                                  0x309D, 0x309E, 0x30FD, 0x30FE, 0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063,
                                  0x3083, 0x3085, 0x3087, 0x308E, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3,
                                  0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5, 0x30F6, 0x2026, ')', ']', '}', ',', '.',
                                  ':', ';', '!', '?', 0xFF3D, 0xFF5D};
  return std::find(std::begin(list), std::end(list), c) != std::end(list);
}

bool opens(char32_t c) {
  static const char32_t list[] = {0xFF08, 0x300C, 0x300E, 0x3010, 0x3014, 0x3008, 0x300A, 0x3016, 0x3018, 0x301A,
                                  '(', '[', '{', 0xFF3B, 0xFF5B};
  return std::find(std::begin(list), std::end(list), c) != std::end(list);
}

}  // namespace

char32_t charAt(std::string_view s, size_t i, size_t* len) {
  size_t n = charLen(s, i);
  *len = n;
  auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    case 4: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    default: return b(0) < 0x80 ? b(0) : 0xFFFD;
  }
}

bool clusterBreak(char32_t prev, char32_t c) {
  if (isMark(c) || isVariation(c) || isJoiner(c) || isJoiner(prev)) return false;
  if (c >= 0x1F3FB && c <= 0x1F3FF) return false;  // skin tones
  if (c >= 0x1160 && c <= 0x11FF) return false;    // a Hangul syllable's vowels and finals
  // A virama (a mark of combining class 9) binds the next letter: a conjunct.
  if (hb_unicode_combining_class(hb_unicode_funcs_get_default(), prev) == HB_UNICODE_COMBINING_CLASS_VIRAMA) {
    auto g = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
    if (g == HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER) return false;
  }
  return true;
}

bool wrapBetween(char32_t prev, char32_t c) {
  if (!isWide(prev) && !isWide(c)) return false;
  if (!clusterBreak(prev, c)) return false;
  return !closes(c) && !opens(prev);
}

struct Typesetter::Face {
  std::string name;
  FT_Face ft = nullptr;               // owned by the cairo face
  cairo_font_face_t* cairo = nullptr;
  hb_font_t* hb = nullptr;
  double upem = 1000;
};

Typesetter::Typesetter() : buf_(hb_buffer_create()) {}

cairo_font_face_t* Typesetter::cairoFace(int face) const { return faces_[static_cast<size_t>(face)].cairo; }
const std::string& Typesetter::faceName(int face) const { return faces_[static_cast<size_t>(face)].name; }

Typesetter::~Typesetter() {
  for (auto& f : faces_) {
    hb_font_destroy(f.hb);
    cairo_font_face_destroy(f.cairo);
  }
  hb_buffer_destroy(buf_);
}

namespace {

// A cairo face and a HarfBuzz font for an open FreeType face, which cairo then owns.
bool wrapFace(FT_Face ft, cairo_font_face_t** cairo, hb_font_t** hb) {
  cairo_font_face_t* c = cairo_ft_font_face_create_for_ft_face(ft, 0);
  if (cairo_font_face_status(c) != CAIRO_STATUS_SUCCESS ||
      cairo_font_face_set_user_data(c, &ftKey, ft, doneFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(c);
    FT_Done_Face(ft);
    return false;
  }
  hb_face_t* hf = hb_face_create_for_tables(table, ft, nullptr);
  hb_face_set_upem(hf, ft->units_per_EM);
  hb_font_t* f = hb_font_create(hf);
  hb_face_destroy(hf);
  hb_font_set_scale(f, ft->units_per_EM, ft->units_per_EM);
  *cairo = c;
  *hb = f;
  return true;
}

}  // namespace

Error Typesetter::add(std::string_view bytes, std::string_view name) {
  FT_Library lib = freetype();
  if (!lib) return Error("loading faces: FreeType did not start");
  FT_Face f = nullptr;
  if (FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), static_cast<FT_Long>(bytes.size()), 0, &f))
    return Error(std::string(name) + ": not a TrueType face");
  Face face{std::string(name), f};
  if (!f->units_per_EM || !wrapFace(f, &face.cairo, &face.hb)) return Error(std::string(name) + ": cannot be used");
  face.upem = f->units_per_EM;
  faces_.push_back(std::move(face));
  kinds_++;
  return {};
}

int Typesetter::load(const std::string& path, int index) {
  auto key = std::pair{path, index};
  if (auto it = files_.find(key); it != files_.end()) return it->second;
  int r = -1;
  if (FT_Face f = openFile(path, index)) {
    Face face{path, f};
    if (!f->units_per_EM || !(f->face_flags & FT_FACE_FLAG_SCALABLE)) {
      FT_Done_Face(f);
    } else if (wrapFace(f, &face.cairo, &face.hb)) {  // which releases f when it fails
      face.upem = f->units_per_EM;
      faces_.push_back(std::move(face));
      r = static_cast<int>(faces_.size()) - 1;
    }
  }
  files_[key] = r;
  return r;
}

int Typesetter::faceFor(char32_t c, int kind) {
  if (FT_Get_Char_Index(faces_[static_cast<size_t>(kind)].ft, c)) return kind;
  uint64_t key = static_cast<uint64_t>(c) << 2 | static_cast<unsigned>(kind);
  if (auto it = fallback_.find(key); it != fallback_.end()) return it->second;
  int r = kind;
  // A face found for another character that has this one too saves asking the system.
  for (size_t i = static_cast<size_t>(kinds_); i < faces_.size() && r == kind; i++)
    if (FT_Get_Char_Index(faces_[i].ft, c) && ((faces_[i].ft->style_flags & FT_STYLE_FLAG_BOLD) != 0) == (kind == 1))
      r = static_cast<int>(i);
  if (r == kind) {
    for (const auto& file : plat::fallbackFonts(c, kind == 1, kind == 2)) {
      int f = load(file.path, file.index);
      if (f >= 0 && FT_Get_Char_Index(faces_[static_cast<size_t>(f)].ft, c)) {
        r = f;
        break;
      }
    }
  }
  fallback_[key] = r;
  return r;
}

const Shaped& Typesetter::shape(std::string_view s, int kind) {
  auto& cache = cache_[kind];
  if (auto it = cache.find(s); it != cache.end()) return it->second;
  if (cache.size() >= 4096) cache.clear();  // texts come and go with the screens
  Shaped out;

  // The characters, their byte offsets, faces and bidi levels.
  std::vector<char32_t> cps;
  std::vector<uint32_t> offs;
  bool rtl = false;
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t c = charAt(s, i, &n);
    cps.push_back(c);
    offs.push_back(static_cast<uint32_t>(i));
    rtl = rtl || maybeRTL(c);
    i += n;
  }
  size_t n = cps.size();
  std::vector<int> face(n);
  for (size_t i = 0; i < n; i++) {
    char32_t c = cps[i];
    // Marks, joiners and the like stay with their letter's face when it has them.
    if (i > 0 && (isIgnorable(c) || isMark(c) || isJoiner(cps[i - 1])) &&
        (isIgnorable(c) || FT_Get_Char_Index(faces_[static_cast<size_t>(face[i - 1])].ft, c)))
      face[i] = face[i - 1];
    else
      face[i] = faceFor(c, kind);
  }
  std::vector<FriBidiLevel> level(n, 0);
  if (rtl) {
    std::vector<FriBidiChar> u(cps.begin(), cps.end());
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    fribidi_get_bidi_types(u.data(), static_cast<FriBidiStrIndex>(n), types.data());
    fribidi_get_bracket_types(u.data(), static_cast<FriBidiStrIndex>(n), types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_ON;
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), static_cast<FriBidiStrIndex>(n), &base,
                                             level.data()))
      std::fill(level.begin(), level.end(), 0);
  }
  // Scripts, with the common characters (blanks, digits, punctuation) taking the one around.
  hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
  std::vector<hb_script_t> script(n);
  for (size_t i = 0; i < n; i++) script[i] = hb_unicode_script(uf, cps[i]);
  hb_script_t last = HB_SCRIPT_COMMON;
  for (size_t i = 0; i < n; i++) {
    if (script[i] == HB_SCRIPT_COMMON || script[i] == HB_SCRIPT_INHERITED || script[i] == HB_SCRIPT_UNKNOWN)
      script[i] = last;
    else
      last = script[i];
  }
  for (size_t i = n; i-- > 0;) {
    if (script[i] == HB_SCRIPT_COMMON) script[i] = last;
    else last = script[i];
  }

  // Runs of one face, level and script, in logical order; then in visual order.
  struct Run {
    size_t from, to;
    int face;
    FriBidiLevel level;
    hb_script_t script;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && face[j] == face[i] && level[j] == level[i] && script[j] == script[i]) j++;
    runs.push_back({i, j, face[i], level[i], script[i]});
    i = j;
  }
  if (rtl && !runs.empty()) {
    FriBidiLevel top = 0, lowOdd = 255;
    for (auto& r : runs) {
      top = std::max(top, r.level);
      if (r.level % 2) lowOdd = std::min(lowOdd, r.level);
    }
    for (int lv = top; lv >= lowOdd && lv > 0; lv--) {
      for (size_t i = 0; i < runs.size();) {
        if (runs[i].level < lv) {
          i++;
          continue;
        }
        size_t j = i;
        while (j < runs.size() && runs[j].level >= lv) j++;
        std::reverse(runs.begin() + static_cast<long>(i), runs.begin() + static_cast<long>(j));
        i = j;
      }
    }
  }

  static const hb_feature_t plain[] = {{HB_TAG('l', 'i', 'g', 'a'), 0, 0, ~0u}, {HB_TAG('c', 'a', 'l', 't'), 0, 0, ~0u}};
  double pen = 0;
  for (const Run& r : runs) {
    const Face& f = faces_[static_cast<size_t>(r.face)];
    hb_buffer_clear_contents(buf_);
    size_t endByte = r.to < n ? offs[r.to] : s.size();
    // The whole text is the context, so that letters join across a run's edge.
    hb_buffer_add_utf8(buf_, s.data(), static_cast<int>(s.size()), offs[r.from], static_cast<int>(endByte - offs[r.from]));
    hb_buffer_set_direction(buf_, r.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf_, r.script == HB_SCRIPT_COMMON ? HB_SCRIPT_LATIN : r.script);
    hb_buffer_set_language(buf_, hb_language_get_default());
    // Code and paths in the monospaced face read as typed: no ligatures.
    hb_shape(f.hb, buf_, kind == 2 ? plain : nullptr, kind == 2 ? 2 : 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf_, &count);
    for (unsigned g = 0; g < count; g++) {
      out.glyphs.push_back({r.face, info[g].codepoint, pen + pos[g].x_offset / f.upem, -pos[g].y_offset / f.upem});
      pen += pos[g].x_advance / f.upem;
    }
  }
  out.advance = pen;
  return cache.emplace(std::string(s), std::move(out)).first->second;
}

}  // namespace vessora
