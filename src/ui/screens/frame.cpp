// The frame every screen shares: the header with the title and the newer release, and
// the message line.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "core/buildinfo.h"
#include "engine/canvas.h"
#include "text/i18n.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

uint64_t Header::hash() const {
  return Hasher().add(title).add(version).add(newTag).add(update).add(backTag).add(updating).add(cancel).add(subtitle).h;
}

namespace {

struct HeaderButton {
  std::string label;
  Action act;
  double x = 0, w = 0;
};

// The header's buttons from the right: the release page, the update to it, going back.
std::vector<HeaderButton> headerButtons(Kit& ui, const Header& m) {
  std::vector<HeaderButton> r;
  if (!m.newTag.empty()) {
    std::string tag = ui.fit(m.newTag, 15, regularKind, 160);
    r.push_back({trf("{} is out: download", tag), act::OpenRelease{}});
    if (m.update) r.push_back({trf("Update to {}", tag), act::Update{}});
  }
  if (m.cancel) r.push_back({tr("Cancel the update"), act::CancelUpdate{}});
  if (!m.backTag.empty()) r.push_back({trf("Go back to {}", ui.fit(m.backTag, 15, regularKind, 160)), act::GoBack{}});
  double right = 864;
  for (auto& b : r) {
    b.w = ui.width(b.label, 15, regularKind) + 32;
    b.x = right - b.w;
    right = b.x - 12;
  }
  return r;
}

}  // namespace

void draw(Kit& ui, Canvas& dst, const Header& m) {
  cairo_t* cr = dst.cr();
  cairo_set_source_rgb(cr, ui.pal.bg.r / 255.0, ui.pal.bg.g / 255.0, ui.pal.bg.b / 255.0);
  cairo_paint(cr);
  ui.rect(dst, 0, 0, 900, 96, ui.pal.header);
  ui.rect(dst, 0, 92, 900, 4, ui.accent);
  double vw = ui.width(m.version, 13, monoKind);
  ui.text(dst, m.version, 864 - vw, 26, 13, monoKind, ui.pal.dim);
  double titleEnd = 864 - vw - 24;
  if (auto bs = headerButtons(ui, m); !bs.empty()) titleEnd = std::min(titleEnd, bs.back().x - 24);
  ui.text(dst, ui.fit(m.title, 28, boldKind, titleEnd - 36), 36, 20, 28, boldKind, ui.pal.ink);
  if (!m.subtitle.empty())
    ui.text(dst, ui.fit(m.subtitle, 15, regularKind, titleEnd - 36), 36, 58, 15, regularKind, ui.pal.dim);
}

// The header's button comes after the screen's own in the keyboard's order: the first
// Tab lands on what the screen is for.
static void releaseButton(Kit& ui, Canvas& dst, const Header& m) {
  // While an update runs, pressing again would start a second one; it may be cancelled.
  for (auto& b : headerButtons(ui, m)) {
    bool always = std::holds_alternative<act::OpenRelease>(b.act) || std::holds_alternative<act::CancelUpdate>(b.act);
    ui.button(dst, b.x, 50, b.w, 30, b.label, false, !m.updating || always, b.act);
  }
}

double buttonWidth(Kit& ui, const std::vector<std::string>& labels, double w, double h, bool primary, double labelSize) {
  double size = labelSize > 0 ? labelSize : h >= 50 ? 18 : 15;
  for (auto& l : labels) w = std::max(w, std::ceil(ui.width(l, size, primary ? boldKind : regularKind)) + 32);
  return w;
}

void draw(Kit& ui, Canvas& dst, const FolderModel& m) { drawFolder(ui, dst, m); }

FolderModel folderSample(const Manifest& m) {
  FolderModel f;
  f.title = trf("The folder {} is installed in", m.game.name);
  f.place = "D:\\SteamLibrary\\steamapps\\common";
  f.listing.path = f.place;
  std::string game = m.game.steam.empty() ? m.game.name : m.game.steam;
  for (std::string n : {std::string("Another Game"), game, std::string("Steamworks Shared")})
    f.listing.items.push_back({n, f.place + "\\" + n, n == game});
  f.listed = true;
  return f;
}

void draw(Kit& ui, Canvas& dst, const Frame& f) {
  draw(ui, dst, f.header);
  std::visit([&](const auto& m) { draw(ui, dst, m); }, f.screen);
  releaseButton(ui, dst, f.header);
  ui.ring(dst);
  // Below every screen's bottom buttons, clear of the wide ones on the right.
  if (!f.msg.empty()) ui.text(dst, ui.fit(f.msg, 14, regularKind, 620), 36, 562, 14, regularKind, ui.pal.warn);
}

}  // namespace vessora
