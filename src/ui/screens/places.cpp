// The places screen: where the installer looked for the game, in its order.
#include "engine/canvas.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "ui/hash.h"
#include "ui/screens/screens.h"

namespace vessora {

// One row is made for each registry value the manifest names, between two fixed rows before and
// two after: two values give six rows.
PlacesModel PlacesModel::sample(const Manifest& m, const std::string& repoDir) {
  std::vector<Place> r{{tr("The folder chosen before"), "", tr("none was remembered")},
                       {tr("The copy in the build folder"), joinPath(repoDir, "game"), tr("does not exist")}};
  for (auto& ref : m.game.registry) r.push_back({tr("Registry value"), ref, tr("absent")});
  r.push_back({tr("Steam folder"), "C:\\Program Files (x86)\\Steam", tr("does not exist")});
  std::string lib = "D:\\SteamLibrary";
  // The library folder takes the manifest's Steam name, or the game's own name when that is empty.
  std::string d = lib + "\\steamapps\\common\\" + (m.game.steam.empty() ? m.game.name : m.game.steam);
  r.push_back({trf("Steam library {}", lib), d, trf("is there, without {}", m.filesText())});
  return {m.game.name, m.filesText(), r};
}

// The number of places is mixed in after the rows, so the length of the list counts as well as its
// texts.
uint64_t PlacesModel::hash() const {
  Hasher h;
  h.add(gameName).add(filesText);
  for (auto& p : places) h.add(p.where).add(p.path).add(p.what).add(p.found);
  return h.add(places.size()).h;
}

void draw(Kit& ui, Canvas& dst, const PlacesModel& m) {
  ui.text(dst, ui.fit(trf("Where the installer looked for {}", m.gameName), 24, boldKind, 828), 36, 112, 24, boldKind,
          ui.pal.ink);
  ui.text(dst, ui.fit(trf("In this order; the first folder that holds {} is used.", m.filesText), 14, regularKind, 828),
          36, 148, 14, regularKind, ui.pal.dim);
  // Two lines a place: what and what was found, then the folder itself.
  double y = 180;
  size_t shown = 0;
  for (auto& l : m.places) {
    // Rows start at 180 and take 42 each, so the eighth, at 474, would pass 500. It is still drawn
    // when it is the last one, as it needs no more room than the line that would replace it. Nine
    // places therefore show seven and "2 more", and the line never stands for a single place.
    if (y + 42 > 500 && shown + 1 < m.places.size()) break;
    ui.dot(dst, 44, y + 9, l.found ? ui.pal.good : ui.pal.dim);
    std::string head = trf("{}: {}", l.where, l.what);
    ui.text(dst, ui.fit(head, 14, regularKind, 812), 56, y, 14, regularKind, ui.pal.ink);
    // A place without a path leaves its second line blank but keeps the full 42 units, so the rows
    // stay evenly spaced.
    if (!l.path.empty()) ui.text(dst, ui.fit(l.path, 12, monoKind, 812), 56, y + 19, 12, monoKind, ui.pal.dim);
    y += 42;
    shown++;
  }
  // y still points at the first row that was not drawn, which is where this line goes.
  if (shown < m.places.size())
    ui.text(dst, trf("\u2026 and {} more", m.places.size() - shown), 56, y, 14, regularKind, ui.pal.dim);
  std::string back = tr("Back"), choose = tr("Choose folder\u2026");
  double bw = buttonWidth(ui, {back}, 160, 40, false), cw = buttonWidth(ui, {choose}, 200, 40, true);
  ui.button(dst, 36, 518, bw, 40, back, false, true, act::Back{});
  ui.button(dst, 864 - cw, 518, cw, 40, choose, true, true, act::ChooseGame{});
}

}  // namespace vessora
