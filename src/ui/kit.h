// The drawing kit: theme, faces, text (wrap, middle ellipsis), shapes, buttons, cards
// and the hit regions a frame registers. It owns its toolkit state (faces, scale,
// cursor, hover, hits) and knows nothing of the application's data.
//
//   colours and theme ... Color, rgb, lighten, parseAccent, theme::, Palette
//   regions ............. Rect, Hit, Kit::region, Kit::over
//   text ................ Kit::text, width, wrap, wrapAtMost, fit
//   shapes and widgets .. Kit::rect, round, dot, button, card, ring
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/color.h"
#include "core/error.h"
#include "ui/action.h"

typedef struct _cairo_scaled_font cairo_scaled_font_t;

namespace vessora {

class Canvas;
class Typesetter;

enum Kind : int { regularKind = 0, boldKind = 1, monoKind = 2 };

// The accent of a manifest value such as "#9b2226"; the default when it does not parse.
Color parseAccent(const std::string& s);

namespace theme {
inline constexpr Color bg{16, 19, 26, 255}, panel{26, 31, 43, 255}, edge{42, 49, 66, 255}, ink{232, 234, 240, 255},
    dim{154, 163, 181, 255}, good{76, 195, 138, 255}, warn{229, 180, 80, 255}, bad{255, 107, 107, 255},
    header{11, 14, 20, 255}, outPanel{10, 12, 17, 255}, white{255, 255, 255, 255};
}

// The colours a frame is drawn in: the installer's own, or in high contrast the system's,
// where every surface is the window's colour with an outline, every text the window's
// text colour, buttons the system's button colours and what is hovered, focused or
// filled the highlight.
struct Palette {
  Color bg = theme::bg, panel = theme::panel, edge = theme::edge, ink = theme::ink, dim = theme::dim, good = theme::good,
        warn = theme::warn, bad = theme::bad, header = theme::header, outPanel = theme::outPanel, white = theme::white;
  bool contrast = false;
  Color face{}, faceText{}, highlight{}, highlightText{}, gray{};
  // High contrast from the system's window, text, button, button text, highlight,
  // highlight text and disabled text colours.
  static Palette highContrast(Color window, Color text, Color face, Color faceText, Color highlight, Color highlightText,
                              Color gray);
};

struct Rect {
  int minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool contains(int x, int y) const { return minX <= x && x < maxX && minY <= y && y < maxY; }
  bool operator==(const Rect&) const = default;
};
// A region the frame being drawn registers: what a click or Enter on it asks for, and the
// name and label tests and the tour's region lists know it by.
struct Hit {
  Rect r;
  Action act;
  bool primary = false;  // the screen's main button: Enter presses it when nothing is focused
  std::string name;
  std::string label;
};
// A text or a button as drawn, in design units; recorded for layout checks.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
  bool button = false;
  std::string what;
  bool cut = false;  // a button whose label had to be shortened to fit
  bool overlaps(const Box& o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

class Kit {
 public:
  Kit();
  ~Kit();  // releases the faces
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;

  // The three embedded faces; the system's faces are found when a letter needs one.
  [[nodiscard]] Error load();

  double k = 1.0;                       // device pixels per design unit
  double ox = 0, oy = 0;                // device pixels from the target's corner to the design's (full screen)
  Color accent{208, 52, 44, 255};
  Palette pal;                          // high contrast: accent is pal.highlight
  std::pair<int, int> cursor{-1, -1};   // design units; set before each frame
  std::vector<Hit> hits;                // regions of the last frame, tested by clicks
  std::vector<Hit> nextHits;            // regions of the frame being drawn
  bool hover = false;                   // the cursor is over an enabled button or tile
  int focus = -1;                       // the region the keyboard or controller is on; -1: none
  std::vector<Box>* boxes = nullptr;    // set: every text and button drawn is recorded here
  unsigned long long measured = 0;      // bytes of text measured so far: the cost of fitting

  // Starts a frame: a new, empty region list and no hover.
  void begin();
  // Registers a clickable region of the frame being drawn.
  void region(Rect r, Action act, bool primary = false, std::string label = {}) {
    std::string name = actionName(act);
    nextHits.push_back(Hit{r, std::move(act), primary, std::move(name), std::move(label)});
  }
  // The cursor is inside r; marks the frame as hovering when it is.
  bool over(Rect r);

  // The kind's own face at a size, as drawn at this scale.
  cairo_scaled_font_t* face(double size, int kind);
  Typesetter& typesetter() { return *ts_; }
  void text(Canvas& dst, std::string_view s, double x, double y, double size, int kind, Color c);
  double width(std::string_view s, double size, int kind);
  std::vector<std::string> wrap(std::string_view s, double size, int kind, double w);
  std::string fit(std::string_view s, double size, int kind, double w);
  // At most n wrapped lines; the last one holds the rest, fitted.
  std::vector<std::string> wrapAtMost(std::string_view s, double size, int kind, double w, size_t n);
  void rect(Canvas& dst, double x, double y, double w, double h, Color c);
  void round(Canvas& dst, double x, double y, double w, double h, double r, Color c);
  void dot(Canvas& dst, double x, double y, Color c);
  // The label is drawn at 18 on buttons 50 high or more, else at 15, unless labelSize says.
  void button(Canvas& dst, double x, double y, double w, double h, const std::string& label, bool primary, bool on,
              Action act, double labelSize = 0);
  void card(Canvas& dst, double y, double h, const std::string& label);
  // The focus ring around the focused region of the frame being drawn, if any.
  void ring(Canvas& dst);

 private:
  cairo_scaled_font_t* scaled(double px, int face);
  std::map<std::pair<int, int>, cairo_scaled_font_t*> faces_;  // (size key, face); never emptied while alive
  std::unique_ptr<Typesetter> ts_;
};

}  // namespace vessora
