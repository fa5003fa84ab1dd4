// The saves screen: the backups of the player's kept files, each with Restore, and their folder.
#include "engine/canvas.h"
#include "text/i18n.h"
#include "ui/hash.h"
#include "ui/progress.h"
#include "ui/screens/screens.h"

namespace vessora {

// The count is passed twice: once to choose between the singular and plural text, once to fill the
// placeholder.
std::string backupSummary(size_t files, unsigned long long bytes) {
  return trn("{} file, {}", "{} files, {}", files, files, sizeText(static_cast<double>(bytes)));
}

// The last row has a single file, so the sample shows the singular text too. Listed is set as it
// would be after a real read.
SavesModel SavesModel::sample(const std::string& folder) {
  SavesModel r;
  r.folder = folder;
  r.listed = true;
  r.rows = {{"2025-03-14 18:02", backupSummary(14, 3400000)},
            {"2025-03-02 21:47", backupSummary(12, 3100000)},
            {"2025-02-20 09:15", backupSummary(1, 4096)}};
  return r;
}

// Listed and busy change the picture without touching a row: one lets the empty list's message
// appear, the other turns the buttons off.
uint64_t SavesModel::hash() const {
  Hasher h;
  for (auto& r : rows) h.add(r.when).add(r.what);
  return h.add(rows.size()).add(folder).add(listed).add(busy).h;
}

void draw(Kit& ui, Canvas& dst, const SavesModel& m) {
  ui.text(dst, tr("Your saves"), 36, 112, 24, boldKind, ui.pal.ink);
  ui.text(dst, ui.fit(tr("Copied before each build and each restore; the newest 10 are kept."), 14, regularKind, 828), 36,
          144, 14, regularKind, ui.pal.dim);
  ui.text(dst, ui.fit(m.folder, 12, monoKind, 828), 36, 166, 12, monoKind, ui.pal.dim);
  std::string restore = tr("Restore");
  double rw = buttonWidth(ui, {restore}, 110, 26, false, 13);
  double y = 198;
  // Ten rows fit: the tenth is at 459 and its button ends at 481, above the bottom buttons at 518.
  // Further rows are not drawn.
  for (size_t i = 0; i < m.rows.size() && i < 10; i++, y += 29) {
    ui.dot(dst, 44, y + 9, ui.pal.good);
    ui.text(dst, m.rows[i].when, 56, y, 15, regularKind, ui.pal.ink);
    // The width leaves room for the button: at a button width of 110 the text may take 458, ending
    // at 708, while the button starts at 754.
    ui.text(dst, ui.fit(m.rows[i].what, 14, regularKind, 828 - 260 - rw), 250, y + 1, 14, regularKind, ui.pal.dim);
    // The action carries the row's index, so rows must keep the order of the backups they stand
    // for.
    ui.button(dst, 864 - rw, y - 4, rw, 26, restore, false, !m.busy, act::Restore{i}, 13);
  }
  // An empty list that has not been read yet says nothing, since backups may still turn up.
  if (m.listed && m.rows.empty())
    ui.text(dst, ui.fit(tr("No backups yet: one is made before the next build."), 15, regularKind, 828), 56, y, 15,
            regularKind, ui.pal.dim);
  std::string back = tr("Back"), open = tr("Open the folder");
  double bw = buttonWidth(ui, {back}, 160, 40, false), ow = buttonWidth(ui, {open}, 200, 40, false);
  ui.button(dst, 36, 518, bw, 40, back, false, true, act::Back{});
  // Without a known folder there is nothing to open, so the button is shown but cannot be pressed.
  ui.button(dst, 864 - ow, 518, ow, 40, open, false, !m.folder.empty(), act::OpenBackups{});
}

}  // namespace vessora
