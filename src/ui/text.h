// Text as glyphs: the embedded faces first, the system's faces for the letters they lack,
// runs put in visual order (right-to-left scripts) and shaped (joined Arabic forms,
// Indic clusters, kerning). Measuring and drawing both use what shape() gives.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"

typedef struct _cairo_font_face cairo_font_face_t;
typedef struct hb_font_t hb_font_t;
typedef struct hb_buffer_t hb_buffer_t;

namespace vessora {

// One glyph of a shaped text: its face, its index in that face, and its place in ems from
// the text's start on the baseline (x to the right, y down).
struct Glyph {
  int face = 0;
  unsigned id = 0;
  double x = 0, y = 0;
};

struct Shaped {
  std::vector<Glyph> glyphs;  // in visual order
  double advance = 0;         // ems
};

class Typesetter {
 public:
  Typesetter();
  ~Typesetter();
  Typesetter(const Typesetter&) = delete;
  Typesetter& operator=(const Typesetter&) = delete;

  // The embedded face of the next kind (regular, bold, mono), from bytes that outlive this.
  [[nodiscard]] Error add(std::string_view bytes, std::string_view name);
  // The glyphs of a line of valid UTF-8 in the kind's face and its fallbacks. Kept for a
  // while: the same texts are drawn frame after frame.
  const Shaped& shape(std::string_view utf8, int kind);
  cairo_font_face_t* cairoFace(int face) const;
  // Where a face came from: the embedded name or the system file's path.
  const std::string& faceName(int face) const;
  // The face used for c in text of that kind: the kind's own when it has the letter, else
  // the first system face that has it, else the kind's own (its missing-glyph box).
  int faceFor(char32_t c, int kind);

 private:
  struct Face;
  int load(const std::string& path, int index);
  std::vector<Face> faces_;
  int kinds_ = 0;
  std::unordered_map<uint64_t, int> fallback_;    // (character, kind) -> face
  std::map<std::pair<std::string, int>, int> files_;  // system faces loaded, -1 when unusable
  // Looked up by the text's view: a frame's texts are found without a copy of each.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view t) const { return std::hash<std::string_view>{}(t); }
  };
  std::unordered_map<std::string, Shaped, TextHash, std::equal_to<>> cache_[3];
  hb_buffer_t* buf_ = nullptr;
};

// The character at s[i] (s valid UTF-8) and its length.
char32_t charAt(std::string_view s, size_t i, size_t* len);
// A text may be cut between prev and c without splitting what is seen as one letter: not
// before a combining mark, a variation selector, a joiner or what a joiner or a virama
// binds to the letter before.
bool clusterBreak(char32_t prev, char32_t c);
// A line may wrap between prev and c inside a run without blanks: around ideographs, kana
// and hangul, except before closing and after opening punctuation.
bool wrapBetween(char32_t prev, char32_t c);

}  // namespace vessora
