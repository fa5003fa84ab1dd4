#pragma once
#include <string>

#include "error.h"
#include "ui/kit.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vessora {

// A drawing target in device pixels: an in-memory cairo image surface (opaque ARGB).
class Canvas {
 public:
  Canvas(int w, int h);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const { return w_; }
  int height() const { return h_; }
  cairo_t* cr() const { return cr_; }
  const unsigned char* data();
  int stride() const;
  Color at(int x, int y);
  // Writes the picture as PNG, file mode 0666 before the umask.
  [[nodiscard]] Error savePNG(const std::string& path);

 private:
  int w_, h_;
  cairo_surface_t* s_;
  cairo_t* cr_;
};

}  // namespace vessora
