/*
 * Shows, pages and searches a list that is either the starting places or the folders inside one
 * place; an empty place selects the first kind. Until listed is set the count is 0, so paging goes
 * to the top, typing is ignored and a waiting note is drawn. Paging and typing move the model's
 * first row, and drawing reads it without changing it. Drawing also registers an Action for each
 * row and button, and the folder itself is opened elsewhere.
 */
#include "ui/screens/folder.h"

#include "text/i18n.h"
#include "core/paths.h"
#include "ui/action.h"
#include "ui/kit.h"
#include "ui/screens/screens.h"

namespace vessora {

// Folds the model into one number, byte by byte. The typed text is left out, since it shows only
// through the first row, which is included.
uint64_t FolderModel::hash() const {
  uint64_t h = 1469598103934665603ull;
  auto add = [&](std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    // The length marks where a string ends: "ab" then "c" and "a" then "bc" have the same bytes
    // but different lengths, so they mix differently.
    h = (h ^ s.size()) * 1099511628211ull;
  };
  add(title);
  add(place);
  for (auto& p : places) {  // a row shows both: a label may change while its path does not
    add(p.label);
    add(p.path);
  }
  add(listing.path);
  add(listing.error);
  // The sign makes a folder's game mark count even when its name stays the same.
  for (auto& i : listing.items) add(i.name + (i.game ? "+" : "-"));
  add(std::to_string(first) + (listing.game ? "g" : "") + (listed ? "l" : ""));
  return h;
}

// The sums are signed so that going back past the start can be caught: from row 2 by -6 gives -4,
// which becomes 0. With an empty or unread list the last row is -1, and the outer max still yields
// 0.
void pageFolder(FolderModel& m, int by) {
  long f = static_cast<long>(m.first) + by;
  long last = static_cast<long>(m.count()) - 1;
  m.first = static_cast<size_t>(std::max(0L, std::min(f, last)));
}

// Letters add up in lower case until the pause is over. A text that matches nothing is kept, so
// letters typed within the second extend it and cannot match either.
int typeAhead(FolderModel& m, std::string_view text, std::chrono::steady_clock::time_point now) {
  if (!m.listed || m.place.empty()) return -1;
  if (now - m.typing.at > std::chrono::seconds(1)) m.typing.typed.clear();
  m.typing.at = now;
  m.typing.typed += lower(text);
  const auto& items = m.listing.items;
  for (size_t i = 0; i < items.size(); i++) {
    if (!lower(items[i].name).starts_with(m.typing.typed)) continue;
    m.first = i;
    // The result relies on drawFolder registering the list rows before its buttons, with the row
    // back first: a match at index 5 is drawn second, as region 1.
    return i > 0 ? 1 : 0;  // after the paging row back, when there is one
  }
  return -1;
}

namespace {

// One row of the list: a folder or a place, the whole width pressable.
void row(Kit& ui, Canvas& dst, double y, const std::string& name, const std::string& side, bool game, Color sideTone,
         Action act) {
  Rect r{44, static_cast<int>(y), 856, static_cast<int>(y + 34)};
  bool hot = ui.over(r);
  ui.round(dst, 44, y, 812, 34, 6, hot ? lighten(ui.pal.panel, 14) : ui.pal.panel);
  // The side text takes 360 at most and the name gets what remains: with a full 360 the name is
  // cut to 370 and ends at 446, before the side text starts at 480.
  double sideW = side.empty() ? 0 : std::min(ui.width(side, 13, game ? boldKind : monoKind), 360.0);
  if (game) ui.dot(dst, 62, y + 17, ui.pal.good);
  ui.text(dst, ui.fit(name, 15, game ? boldKind : regularKind, 770 - sideW - 40), 76, y + 7, 15,
          game ? boldKind : regularKind, ui.pal.ink);
  if (!side.empty())
    ui.text(dst, ui.fit(side, 13, game ? boldKind : monoKind, sideW), 840 - sideW, y + 9, 13,
            game ? boldKind : monoKind, sideTone);
  ui.region(r, std::move(act), false, name);
}

}  // namespace

void drawFolder(Kit& ui, Canvas& dst, const FolderModel& m) {
  const size_t rows = folderRows;
  ui.text(dst, ui.fit(m.title, 22, boldKind, 828), 36, 110, 22, boldKind, ui.pal.ink);
  std::string where = m.place.empty() ? tr("Start from one of these places") : m.place;
  ui.text(dst, ui.fit(where, 13, m.place.empty() ? regularKind : monoKind, 828), 36, 144, 13,
          m.place.empty() ? regularKind : monoKind, ui.pal.dim);
  ui.round(dst, 36, 170, 828, 8 + 40.0 * rows, 10, ui.pal.outPanel);
  size_t n = m.count();
  double y = 176;
  std::string note;
  // Waiting must be tested first, because the count is 0 then too and the list would be reported
  // as empty.
  if (m.waiting()) note = m.place.empty() ? tr("Looking for places\u2026") : tr("Looking in this folder\u2026");
  else if (!m.place.empty() && !m.listing.error.empty()) note = trf("This folder cannot be opened: {}", m.listing.error);
  else if (n == 0) note = m.place.empty() ? tr("No place to start from was found.") : tr("No folders in here.");
  if (!note.empty()) ui.text(dst, ui.fit(note, 15, regularKind, 790), 56, 188, 15, regularKind, ui.pal.dim);
  // Paging rows take the first and last slot when there is more before or after.
  size_t slots = rows, at = std::min(m.first, n == 0 ? 0 : n - 1);
  bool before = at > 0;
  if (before) {
    row(ui, dst, y, trn("Back to the {} folder before", "Back to the {} folders before", at, at), "", false, ui.pal.dim,
        act::FolderPage{-static_cast<int>(rows - 2)});
    y += 40;
    slots--;
  }
  // This needs the slot already taken by the row back. With 20 folders the first page shows 7,
  // then from 7 on it shows 6 between two paging rows, and from 13 on the last 7.
  bool after = n - at > slots;
  if (after) slots--;
  for (size_t i = at; i < n && i < at + slots; i++, y += 40) {
    if (m.place.empty()) {
      const StartPlace& p = m.places[i];
      row(ui, dst, y, p.label, p.path == p.label ? "" : p.path, false, ui.pal.dim, act::FolderOpen{p.path});
    } else {
      const FolderItem& f = m.listing.items[i];
      row(ui, dst, y, f.name, f.game ? tr("holds the game") : "", f.game, ui.pal.good, act::FolderOpen{f.path});
    }
  }
  if (after) {
    // Counted after the paging row took its slot: 20 folders from 0 with 7 shown leaves 13. The
    // action moves by the rows shown, so the next page starts at the first hidden folder.
    size_t more = n - at - slots;
    std::string label = trn("On to {} more folder", "On to {} more folders", more, more);
    row(ui, dst, 176 + 40.0 * (rows - 1), label, "", false, ui.pal.dim, act::FolderPage{static_cast<int>(slots)});
  }
  bool inside = !m.place.empty();
  std::string cancel = tr("Cancel"), up = tr("Up"), choose = tr("Choose this folder");
  double cw = buttonWidth(ui, {cancel}, 140, 40, false), uw = buttonWidth(ui, {up}, 140, 40, false),
         hw = buttonWidth(ui, {choose}, 220, 40, true);
  ui.button(dst, 36, 518, cw, 40, cancel, false, true, act::FolderCancel{});
  ui.button(dst, 48 + cw, 518, uw, 40, up, false, inside, act::FolderUp{});
  std::string status = m.listed && m.listing.game ? tr("This folder holds the game.") : "";
  // Between Up and the main button.
  double sx = 48 + cw + uw + 24;
  // Long translations can use up the gap, so the status is dropped unless more than 40 units
  // remain. With buttons of 140, 140 and 220 the gap is 268, under the cap of 280.
  if (!status.empty() && 864 - hw - 12 - (sx + 12) > 40) {
    ui.dot(dst, sx, 538, ui.pal.good);
    ui.text(dst, ui.fit(status, 14, regularKind, std::min(280.0, 864 - hw - 12 - (sx + 12))), sx + 12, 529, 14, regularKind,
            ui.pal.good);
  }
  // Pressing is held back until the folder has been read, and at the starting places, where no
  // folder is chosen yet.
  ui.button(dst, 864 - hw, 518, hw, 40, choose, true, inside && !m.waiting(), act::FolderChoose{});
}

}  // namespace vessora
