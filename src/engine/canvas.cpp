/*
 * Wraps a cairo surface and its drawing context, over memory cairo allocates or pixels the caller
 * lends. Cairo may hold drawing back, so the pixels are flushed before they are read or saved.
 */
#include "engine/canvas.h"

#include <cairo.h>

#include "platform/files.h"

namespace vessora {

Canvas::Canvas(int w, int h) : w_(w), h_(h) {
  s_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cr_ = cairo_create(s_);
}

// The pixels must outlive the canvas; destroying the surface does not free them.
Canvas::Canvas(unsigned char* pixels, int w, int h, int stride) : w_(w), h_(h) {
  s_ = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, w, h, stride);
  cr_ = cairo_create(s_);
}

void Canvas::clip(int x, int y, int w, int h) {
  // Saves the whole drawing state, so each clip needs one unclip, which also undoes colour or
  // transform changes made in between.
  cairo_save(cr_);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_clip(cr_);
}

void Canvas::unclip() { cairo_restore(cr_); }

Canvas::~Canvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(s_);
}

const unsigned char* Canvas::data() {
  cairo_surface_flush(s_);
  return cairo_image_surface_get_data(s_);
}

int Canvas::stride() const { return cairo_image_surface_get_stride(s_); }

Color Canvas::at(int x, int y) {
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return {};
  const unsigned char* d = data();
  // Each pixel is one native-endian 32-bit number, so shifts work on either byte order: 0x336699
  // gives 51, 102, 153.
  uint32_t px = *reinterpret_cast<const uint32_t*>(d + y * stride() + x * 4);
  return Color{static_cast<uint8_t>(px >> 16), static_cast<uint8_t>(px >> 8), static_cast<uint8_t>(px), 255};
}

static cairo_status_t writeTo(void* closure, const unsigned char* data, unsigned int len) {
  auto* f = static_cast<File*>(closure);
  return f->write(std::string_view(reinterpret_cast<const char*>(data), len)) ? CAIRO_STATUS_WRITE_ERROR
                                                                              : CAIRO_STATUS_SUCCESS;
}

Error Canvas::savePNG(const std::string& path) {
  auto f = File::create(path, 0666);
  if (!f) return f.error();
  cairo_surface_flush(s_);
  cairo_status_t st = cairo_surface_write_to_png_stream(s_, writeTo, &*f);
  // Closed even after a failed write; cairo's error is then the one returned.
  Error closed = f->close();
  if (st != CAIRO_STATUS_SUCCESS) return Error(std::string("writing ") + path + ": " + cairo_status_to_string(st));
  return closed;
}

}  // namespace vessora
