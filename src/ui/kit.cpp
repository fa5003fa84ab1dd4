// The drawing kit: faces, text, wrapping, middle ellipsis, shapes, buttons and cards.
#include <cairo.h>

#include <cmath>

#include "ui/kit.h"
#include "ui/text.h"

#include <algorithm>

#include "core/buildinfo.h"
#include "engine/canvas.h"
#include "core/paths.h"

namespace vessora {

constexpr double kPi = 3.14159265358979323846;

Color parseAccent(const std::string& s) {
  std::string_view h = s;
  if (!h.empty() && h[0] == '#') h.remove_prefix(1);
  if (h.empty()) return Color{208, 52, 44, 255};
  uint64_t v = 0;
  for (char c : h) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return Color{208, 52, 44, 255};
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return Color{208, 52, 44, 255};
  }
  return rgb(static_cast<uint32_t>(v));
}

Kit::Kit() : ts_(std::make_unique<Typesetter>()) {}

Error Kit::load() {
  static const char* names[3] = {"fonts/regular.ttf", "fonts/bold.ttf", "fonts/mono.ttf"};
  for (const char* name : names) {
    std::string_view data;
    if (!embedded(name, data)) return Error(std::string(name) + ": file does not exist");
    if (Error e = ts_->add(data, name)) return e;
  }
  return {};
}

Kit::~Kit() {
  for (auto& [key, f] : faces_) cairo_scaled_font_destroy(f);
}

void Kit::begin() {
  nextHits = {};
  hover = false;
}

bool Kit::over(Rect r) {
  if (!r.contains(cursor.first, cursor.second)) return false;
  hover = true;
  return true;
}

cairo_scaled_font_t* Kit::face(double size, int kind) { return scaled(k * size, kind); }

cairo_scaled_font_t* Kit::scaled(double px, int face) {
  std::pair key{static_cast<int>(std::trunc(px * 4)), face};
  if (auto it = faces_.find(key); it != faces_.end()) return it->second;
  cairo_matrix_t fm, ctm;
  cairo_matrix_init_scale(&fm, px, px);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);  // widths scale with k
  cairo_scaled_font_t* f = cairo_scaled_font_create(ts_->cairoFace(face), &fm, &ctm, o);
  cairo_font_options_destroy(o);
  faces_[key] = f;
  return f;
}

static void source(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

void Kit::text(Canvas& dst, std::string_view s, double x, double y, double size, int kind, Color c) {
  if (s.empty()) return;
  cairo_t* cr = dst.cr();
  cairo_font_extents_t fe;
  cairo_scaled_font_extents(face(size, kind), &fe);
  source(cr, c);
  std::string v = validUTF8(s);
  const Shaped& sh = ts_->shape(v, kind);
  if (boxes) boxes->push_back({x, y, sh.advance * size, 1.25 * size, false, std::string(s)});
  // Every face's glyphs are drawn on the kind's baseline, one run of a face at a time.
  double px = k * size, X = x * k, Y = y * k + fe.ascent;
  std::vector<cairo_glyph_t> run;
  for (size_t i = 0; i < sh.glyphs.size();) {
    int f = sh.glyphs[i].face;
    run.clear();
    for (; i < sh.glyphs.size() && sh.glyphs[i].face == f; i++)
      run.push_back({sh.glyphs[i].id, X + sh.glyphs[i].x * px, Y + sh.glyphs[i].y * px});
    cairo_set_scaled_font(cr, scaled(px, f));
    cairo_show_glyphs(cr, run.data(), static_cast<int>(run.size()));
  }
  cairo_new_path(cr);
}

double Kit::width(std::string_view s, double size, int kind) {
  if (s.empty()) return 0;
  measured += s.size();
  return ts_->shape(validUTF8(s), kind).advance * size;
}

std::vector<std::string> Kit::wrap(std::string_view s, double size, int kind, double w) {
  std::vector<std::string> out;
  size_t p = 0;
  for (;;) {
    size_t nl = s.find('\n', p);
    std::string_view para = s.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p);
    std::string line;
    bool blank = false;  // blanks came before the next piece
    for (size_t i = 0; i < para.size();) {
      if (size_t n = spaceAt(para, i)) {
        i += n;
        blank = true;
        continue;
      }
      // A piece ends at a blank or where the language lets a line wrap without one.
      size_t j = i, len;
      char32_t prev = charAt(para, j, &len);
      j += len;
      while (j < para.size() && !spaceAt(para, j)) {
        char32_t c = charAt(para, j, &len);
        if (wrapBetween(prev, c)) break;
        prev = c;
        j += len;
      }
      std::string piece(para.substr(i, j - i));
      i = j;
      std::string joined = line.empty() ? piece : line + (blank ? " " : "") + piece;
      if (!line.empty() && width(joined, size, kind) > w) {
        out.push_back(line);
        line = piece;
      } else {
        line = joined;
      }
      blank = false;
    }
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }
  return out;
}

namespace {

// Bytes of the letter as seen (a character with its marks, joined characters) at s[i].
size_t clusterLen(std::string_view s, size_t i) {
  size_t len;
  char32_t prev = charAt(s, i, &len);
  size_t j = i + len;
  while (j < s.size()) {
    char32_t c = charAt(s, j, &len);
    if (clusterBreak(prev, c)) break;
    prev = c;
    j += len;
  }
  return j - i;
}

// Byte offset after the first m letters of s.
size_t afterChars(std::string_view s, size_t m) {
  size_t i = 0;
  while (m-- && i < s.size()) i += clusterLen(s, i);
  return i;
}

// Where the character that ends at byte i begins.
size_t charBefore(std::string_view s, size_t i) {
  size_t j = i - 1;
  // step back over a whole character when the bytes form one
  size_t k = j;
  while (k > 0 && i - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) k--;
  return charLen(s, k) == i - k ? k : j;
}

// Byte offset where the last m letters of s begin.
size_t lastChars(std::string_view s, size_t m) {
  size_t i = s.size();
  while (m-- && i > 0) {
    i = charBefore(s, i);
    while (i > 0) {
      size_t p = charBefore(s, i), len;
      if (clusterBreak(charAt(s, p, &len), charAt(s, i, &len))) break;
      i = p;
    }
  }
  return i;
}

}  // namespace

// Gives what shortening the text one step at a time would give, kept lengths m = L/4
// down to 2, the first form that fits winning; since the width grows with the kept
// length, the largest fitting length is found by bisection, and the search never
// measures more of the text than can fit in w.
std::string Kit::fit(std::string_view s, double size, int kind, double w) {
  // How many leading characters can fit at all, measured in chunks.
  size_t fitting = 0, pos = 0;
  double sum = 0;
  bool reachedEnd = false;
  for (;;) {
    if (pos >= s.size()) {
      reachedEnd = true;
      break;
    }
    size_t end = pos;
    size_t n = 0;
    while (end < s.size() && n < 32) {
      end += clusterLen(s, end);
      n++;
    }
    double cw = width(s.substr(pos, end - pos), size, kind);
    if (sum + cw > w + 1) {
      // count within the chunk one character at a time
      for (size_t i = pos; i < end;) {
        size_t l = clusterLen(s, i);
        double c1 = width(s.substr(i, l), size, kind);
        if (sum + c1 > w + 1) break;
        sum += c1;
        fitting++;
        i += l;
      }
      break;
    }
    sum += cw;
    fitting += n;
    pos = end;
  }
  if (reachedEnd) {
    size_t L = fitting;
    if (L / 2 <= 4 || width(s, size, kind) <= w) return std::string(s);
  }
  // The character count is only needed when the text is short enough to matter.
  size_t L;
  if (reachedEnd) {
    L = fitting;
  } else if (s.size() / 4 / 4 > fitting + 2) {
    L = s.size() / 4;  // a lower bound that already puts L/4 beyond what can fit
  } else {
    L = 0;
    for (size_t i = 0; i < s.size(); i += clusterLen(s, i)) L++;
  }
  if (L / 2 <= 4) return std::string(s);
  auto form = [&](size_t m) {
    return validUTF8(s.substr(0, afterChars(s, m))) + " \u2026 " + validUTF8(s.substr(lastChars(s, m)));
  };
  size_t hi = std::min((L / 2) / 2, fitting);
  if (hi < 2 || width(form(2), size, kind) > w) return form(2);
  size_t lo = 2;  // form(lo) fits
  while (lo < hi) {
    size_t mid = lo + (hi - lo + 1) / 2;
    if (width(form(mid), size, kind) <= w) lo = mid;
    else hi = mid - 1;
  }
  return form(lo);
}

std::vector<std::string> Kit::wrapAtMost(std::string_view s, double size, int kind, double w, size_t n) {
  auto lines = wrap(s, size, kind, w);
  if (n == 0 || lines.size() <= n) return lines;
  std::string rest = lines[n - 1];
  for (size_t i = n; i < lines.size(); i++) rest += " " + lines[i];
  lines.resize(n);
  lines.back() = fit(rest, size, kind, w);
  return lines;
}

void Kit::rect(Canvas& dst, double x, double y, double w, double h, Color c) {
  cairo_t* cr = dst.cr();
  source(cr, c);
  cairo_rectangle(cr, x * k, y * k, w * k, h * k);
  cairo_fill(cr);
}

// A rounded rectangle's outline, in device pixels.
static void roundPath(cairo_t* cr, double X, double Y, double W, double H, double R) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, X + W - R, Y + R, R, -kPi / 2, 0);
  cairo_arc(cr, X + W - R, Y + H - R, R, 0, kPi / 2);
  cairo_arc(cr, X + R, Y + H - R, R, kPi / 2, kPi);
  cairo_arc(cr, X + R, Y + R, R, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

void Kit::round(Canvas& dst, double x, double y, double w, double h, double r, Color c) {
  if (w <= 0 || h <= 0) return;
  r = std::min(r, h / 2);
  r = std::min(r, w / 2);
  if (r <= 0) return rect(dst, x, y, w, h, c);
  cairo_t* cr = dst.cr();
  roundPath(cr, x * k, y * k, w * k, h * k, r * k);
  source(cr, c);
  // In high contrast a surface is the window's colour: its outline shows where it is.
  if (pal.contrast && c == pal.bg && (w > 30 || h > 30)) {
    cairo_fill_preserve(cr);
    source(cr, pal.edge);
    cairo_set_line_width(cr, 1.5 * k);
    cairo_stroke(cr);
    return;
  }
  cairo_fill(cr);
}

void Kit::dot(Canvas& dst, double x, double y, Color c) {
  cairo_t* cr = dst.cr();
  cairo_new_sub_path(cr);
  cairo_arc(cr, x * k, y * k, 5 * k, 0, 2 * kPi);
  source(cr, c);
  cairo_fill(cr);
}

Palette Palette::highContrast(Color window, Color text, Color face, Color faceText, Color highlight, Color highlightText,
                              Color gray) {
  Palette p;
  p.bg = p.panel = p.header = p.outPanel = window;
  p.ink = p.dim = p.good = p.warn = p.bad = p.edge = text;
  p.white = highlightText;
  p.contrast = true;
  p.face = face, p.faceText = faceText, p.highlight = highlight, p.highlightText = highlightText, p.gray = gray;
  return p;
}

void Kit::button(Canvas& dst, double x, double y, double w, double h, const std::string& label, bool primary, bool on,
                 Action act, double labelSize) {
  Color fill = primary ? accent : pal.edge;
  Color ink = primary ? pal.white : pal.ink;
  Rect r{static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(y)), static_cast<int>(std::trunc(x + w)),
         static_cast<int>(std::trunc(y + h))};
  if (r.minX > r.maxX) std::swap(r.minX, r.maxX);
  if (r.minY > r.maxY) std::swap(r.minY, r.maxY);
  bool hot = on && over(r);
  if (pal.contrast) {
    // The system's button: its face, text and an outline; hovered, the highlight; off, the disabled text.
    fill = hot ? pal.highlight : pal.face;
    ink = hot ? pal.highlightText : on ? pal.faceText : pal.gray;
    // Drawn as they are (round would outline a face of the window's colour once more).
    auto solid = [&](double bx, double by, double bw, double bh, double br, Color c) {
      roundPath(dst.cr(), bx * k, by * k, bw * k, bh * k, br * k);
      source(dst.cr(), c);
      cairo_fill(dst.cr());
    };
    double in = primary ? 3 : 1.5;
    solid(x, y, w, h, 8, on ? pal.faceText : pal.gray);
    solid(x + in, y + in, w - 2 * in, h - 2 * in, 8 - in, fill);
  } else {
    if (!on) {
      fill = pal.panel;
      ink = pal.dim;
    } else if (hot) {
      fill = lighten(fill, 24);
    }
    round(dst, x, y, w, h, 8, fill);
  }
  double size = labelSize > 0 ? labelSize : h >= 50 ? 18 : 15;
  int kind = primary ? boldKind : regularKind;
  std::string shown = width(label, size, kind) > w - 16 ? fit(label, size, kind, w - 16) : label;
  double tw = width(shown, size, kind);
  std::vector<Box>* keep = boxes;
  if (boxes) boxes->push_back({x, y, w, h, true, label, shown != label});
  boxes = nullptr;
  text(dst, shown, x + (w - tw) / 2, y + (h - 1.25 * size) / 2, size, kind, ink);
  boxes = keep;
  if (on) region(r, std::move(act), primary, label);
}

void Kit::ring(Canvas& dst) {
  if (focus < 0 || static_cast<size_t>(focus) >= nextHits.size()) return;
  const Rect& r = nextHits[static_cast<size_t>(focus)].r;
  cairo_t* cr = dst.cr();
  roundPath(cr, (r.minX - 3) * k, (r.minY - 3) * k, (r.maxX - r.minX + 6) * k, (r.maxY - r.minY + 6) * k, 10 * k);
  source(cr, pal.contrast ? pal.highlight : pal.white);
  cairo_set_line_width(cr, (pal.contrast ? 3 : 2) * k);
  cairo_stroke(cr);
}

void Kit::card(Canvas& dst, double y, double h, const std::string& label) {
  round(dst, 36, y, 828, h, 10, pal.panel);
  text(dst, label, 56, y + 16, 12, boldKind, pal.dim);
}

}  // namespace vessora
