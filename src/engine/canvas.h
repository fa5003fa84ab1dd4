// A drawing target in device pixels on cairo, in memory or in a window's framebuffer.
#pragma once
#include <string>

#include "core/error.h"
#include "engine/color.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vessora {

// A drawing target in device pixels: an in-memory cairo image surface (opaque ARGB).
class Canvas {
 public:
  Canvas(int w, int h);
  // Draws into pixels the caller owns (32-bit xRGB rows of stride bytes), such as a
  // window's framebuffer, so no copy is needed to show the picture.
  Canvas(unsigned char* pixels, int w, int h, int stride);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return w_; }
  int height() const { return h_; }
  cairo_t* cr() const { return cr_; }
  const unsigned char* data();
  int stride() const;
  Color at(int x, int y);
  // Limits drawing to a rectangle in device pixels until unclip.
  void clip(int x, int y, int w, int h);
  void unclip();
  // Writes the picture as PNG, file mode 0666 before the umask.
  [[nodiscard]] Error savePNG(const std::string& path);

 private:
  int w_, h_;
  cairo_surface_t* s_;
  cairo_t* cr_;
};

}  // namespace vessora
