// The accessibility tree of a frame and the events between two trees. The texts come in
// the order they were drawn (reading order) as the kit recorded them, so nothing drawn is
// left out; the screen's model says what each one is: the heading, a paragraph wrapped
// over lines, the output panel, a list's items, a button's description, a tick's state.
#include "ui/access.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "text/i18n.h"

namespace vessora {

using plat::AccessEvent;
using plat::AccessNode;
using plat::AccessTree;
using plat::Role;

namespace {

// What the screen's model says of the texts and regions its drawing made.
struct Hints {
  std::vector<std::string> headings;
  std::vector<std::string> paragraphs;  // drawn wrapped over lines: one node each
  std::vector<std::pair<std::string, std::string>> descriptions;  // region name, its description
  std::vector<std::string> checked;     // region names of ticked choices
  std::vector<std::string> announced;   // texts told as they appear
  std::vector<std::string> panel;       // the output's lines
  std::vector<std::pair<std::string, std::string>> items;  // list items that are not regions: name, detail
  std::string offWhy;                   // why a button drawn off is off
  bool progress = false, busy = false;
  double value = 0;
};

// The drawn text s (maybe shortened in the middle to fit) shows all of full.
bool same(const std::string& s, const std::string& full) {
  if (s == full) return true;
  static const std::string dots = "\u2026";
  size_t at = s.find(dots);
  if (at == std::string::npos || full.size() < s.size() - dots.size()) return false;
  std::string head = s.substr(0, at), tail = s.substr(at + dots.size());
  return full.starts_with(head) && full.ends_with(tail);
}

// The drawn text s is one line of full wrapped (the last one maybe shortened).
bool piece(const std::string& s, const std::string& full) {
  if (s.empty()) return false;
  if (same(s, full) || full.find(s) != std::string::npos) return true;
  size_t at = s.find("\u2026");
  return at != std::string::npos && at > 0 && full.find(s.substr(0, at)) != std::string::npos;
}

Hints hintsOf(const StartModel& m) {
  Hints h;
  h.headings = {tr("YOUR GAME"), tr("WHERE TO BUILD IT")};
  h.paragraphs = {m.say, m.note};
  if (!m.ok) h.paragraphs.push_back(trf("Choose the folder it is installed in: the one with {}.", m.filesText));
  h.descriptions.push_back({"choose-folder", m.head});
  h.descriptions.push_back({"change-root", m.say});
  // Why the main button is off, or what to know before pressing it.
  std::string why = !m.cpu.empty() ? m.cpu : m.tone != 0 ? m.say : m.copyTone != 0 ? m.copySay : "";
  h.descriptions.push_back({"build", why});
  h.descriptions.push_back({"choose-what", why});
  h.offWhy = why;
  return h;
}

Hints hintsOf(const ChooseModel& m) {
  Hints h;
  h.headings = {tr("What to build")};
  for (auto& c : m.choices) {
    if (std::find(m.picked.begin(), m.picked.end(), c.id) != m.picked.end()) h.checked.push_back("toggle:" + c.id);
  }
  return h;
}

Hints hintsOf(const WorkModel& m) {
  Hints h;
  h.headings = {m.heading};
  h.paragraphs = {m.label};
  h.announced = {m.label};
  h.progress = true;
  h.busy = true;
  h.value = std::clamp(m.bar.frac, 0.0, 1.0) * 100;
  h.panel = m.lines;
  return h;
}

Hints hintsOf(const DoneModel&) {
  Hints h;
  h.headings = {tr("Ready to play")};
  return h;
}

Hints hintsOf(const FailModel& m) {
  Hints h;
  h.headings = {tr("The build stopped")};
  h.paragraphs = {m.reason, m.hint};
  h.announced = {m.reason};
  h.panel = m.tail;
  h.descriptions.push_back({"build", m.reason});
  if (m.copied == 1) h.announced.push_back(tr("Copied"));
  return h;
}

Hints hintsOf(const PlacesModel& m) {
  Hints h;
  h.headings = {trf("Where the installer looked for {}", m.gameName)};
  for (auto& p : m.places) h.items.push_back({trf("{}: {}", p.where, p.what), p.path});
  return h;
}

Hints hintsOf(const SavesModel& m) {
  Hints h;
  h.headings = {tr("Your saves")};
  // Each Restore tells which backup it puts back.
  for (size_t i = 0; i < m.rows.size(); i++) h.descriptions.push_back({"restore:" + std::to_string(i), m.rows[i].when + ", " + m.rows[i].what});
  if (m.busy) h.offWhy = tr("Restoring\u2026");
  return h;
}

Hints hintsOf(const FolderModel& m) {
  Hints h;
  h.headings = {m.title};
  return h;
}

Role roleOf(const Action& a) {
  if (std::holds_alternative<act::Toggle>(a)) return Role::checkBox;
  if (std::holds_alternative<act::FolderOpen>(a)) return Role::listItem;
  if (std::holds_alternative<act::OpenRelease>(a)) return Role::link;
  return Role::button;
}

struct Builder {
  const Kit& ui;
  const Hints& h;
  AccessTree t;
  int list = -1;    // the list node, once there is one
  int panel = -1;   // the output panel, once there is one
  int inPara = -1;  // the node of the paragraph the last text belonged to

  void place(AccessNode& n, double x, double y, double w, double hgt) const {
    n.x = static_cast<int>(std::floor(ui.ox + x * ui.k));
    n.y = static_cast<int>(std::floor(ui.oy + y * ui.k));
    n.w = static_cast<int>(std::ceil(w * ui.k));
    n.h = static_cast<int>(std::ceil(hgt * ui.k));
  }
  // Grows node i to hold the box too.
  void grow(int i, const Box& b) {
    AccessNode& n = t.nodes[static_cast<size_t>(i)];
    if (n.w == 0 && n.h == 0) return place(n, b.x, b.y, b.w, b.h);
    AccessNode m;
    place(m, b.x, b.y, b.w, b.h);
    int x1 = std::max(n.x + n.w, m.x + m.w), y1 = std::max(n.y + n.h, m.y + m.h);
    n.x = std::min(n.x, m.x), n.y = std::min(n.y, m.y);
    n.w = x1 - n.x, n.h = y1 - n.y;
  }
  int add(AccessNode n) {
    if (n.parent < 0) n.parent = 0;
    n.announce = n.announce || std::find(h.announced.begin(), h.announced.end(), n.name) != h.announced.end();
    t.nodes.push_back(std::move(n));
    return static_cast<int>(t.nodes.size()) - 1;
  }
  int listNode() {
    if (list < 0) list = add({.role = Role::list});
    return list;
  }
  // A region's node: its role by its action, its state by the model.
  int region(size_t i, const Hit& hit) {
    AccessNode n;
    n.role = roleOf(hit.act);
    n.name = hit.label;
    n.region = static_cast<int>(i);
    n.regionName = hit.name;
    n.focusable = true;
    n.focused = ui.focus == static_cast<int>(i);
    for (auto& [name, d] : h.descriptions)
      if (name == hit.name) n.description = d;
    n.checkable = n.role == Role::checkBox;
    n.checked = std::find(h.checked.begin(), h.checked.end(), hit.name) != h.checked.end();
    if (n.role == Role::listItem) n.parent = listNode();
    place(n, hit.r.minX, hit.r.minY, hit.r.maxX - hit.r.minX, hit.r.maxY - hit.r.minY);
    return add(std::move(n));
  }
  void text(const Box& b) {
    for (auto& s : h.headings)
      if (same(b.what, s)) {
        AccessNode n{.role = Role::heading, .name = s};
        place(n, b.x, b.y, b.w, b.h);
        inPara = -1;
        add(std::move(n));
        return;
      }
    if (std::any_of(h.panel.begin(), h.panel.end(), [&](const std::string& l) { return same(b.what, l); })) {
      if (panel < 0) {
        std::string all;
        for (auto& l : h.panel) all += (all.empty() ? "" : "\n") + l;
        panel = add({.role = Role::panel, .name = tr("Show details"), .text = all});
      }
      grow(panel, b);
      return;
    }
    for (auto& [name, detail] : h.items) {
      if (same(b.what, name)) {
        AccessNode n{.role = Role::listItem, .name = name, .description = detail, .parent = listNode()};
        place(n, b.x, b.y, b.w, b.h);
        inPara = add(std::move(n));
        return;
      }
      if (!detail.empty() && inPara >= 0 && t.nodes[static_cast<size_t>(inPara)].description == detail && same(b.what, detail))
        return grow(inPara, b);
    }
    // The next line of the paragraph the last text began.
    if (inPara >= 0 && piece(b.what, t.nodes[static_cast<size_t>(inPara)].name)) return grow(inPara, b);
    AccessNode n{.role = Role::label, .name = b.what};
    for (auto& p : h.paragraphs)
      if (!p.empty() && piece(b.what, p)) n.name = p;
    place(n, b.x, b.y, b.w, b.h);
    inPara = add(std::move(n));
  }
};

}  // namespace

AccessTree accessTree(const Frame& f, const Kit& ui, const std::vector<Box>& boxes) {
  Hints h = std::visit([](const auto& m) { return hintsOf(m); }, f.screen);
  if (!f.msg.empty()) h.announced.push_back(f.msg);
  Builder b{ui, h, {}};
  b.t.screen = static_cast<int>(f.screen.index());
  AccessNode root{.role = Role::window, .name = f.header.title, .busy = h.busy};
  b.place(root, 0, 0, 900 + 2 * ui.ox / ui.k, 580 + 2 * ui.oy / ui.k);
  b.t.nodes.push_back(std::move(root));
  const std::vector<Hit>& hits = ui.nextHits;
  std::vector<int> nodeOf(hits.size(), -1);
  for (const Box& box : boxes) {
    if (box.button) {
      Rect r{static_cast<int>(std::trunc(box.x)), static_cast<int>(std::trunc(box.y)), static_cast<int>(std::trunc(box.x + box.w)),
             static_cast<int>(std::trunc(box.y + box.h))};
      size_t i = 0;
      while (i < hits.size() && !(nodeOf[i] < 0 && hits[i].r == r && hits[i].label == box.what)) i++;
      if (i < hits.size()) {
        nodeOf[i] = b.region(i, hits[i]);
      } else {
        // A button drawn off registers no region: it is there, not sensitive.
        AccessNode n{.role = Role::button, .name = box.what, .description = h.offWhy, .enabled = false};
        b.place(n, box.x, box.y, box.w, box.h);
        b.add(std::move(n));
      }
      b.inPara = -1;
      continue;
    }
    // A text inside a region (a tile, a folder's row) is that region's own.
    int cx = static_cast<int>(box.x + box.w / 2), cy = static_cast<int>(box.y + box.h / 2);
    size_t i = 0;
    while (i < hits.size() && !hits[i].r.contains(cx, cy)) i++;
    if (i < hits.size()) {
      if (nodeOf[i] < 0) nodeOf[i] = b.region(i, hits[i]);
      AccessNode& n = b.t.nodes[static_cast<size_t>(nodeOf[i])];
      if (!same(box.what, n.name) && n.description.find(box.what) == std::string::npos)
        n.description += (n.description.empty() ? "" : " ") + box.what;
      b.inPara = -1;
      continue;
    }
    b.text(box);
  }
  for (size_t i = 0; i < hits.size(); i++)
    if (nodeOf[i] < 0) nodeOf[i] = b.region(i, hits[i]);
  if (h.progress) {
    // The bar follows the step it measures.
    AccessNode n{.role = Role::progressBar, .name = h.headings.empty() ? std::string() : h.headings[0], .busy = true, .value = h.value};
    b.place(n, 36, 202, 828, 14);
    auto at = std::find_if(b.t.nodes.begin(), b.t.nodes.end(), [&](const AccessNode& x) { return x.name == h.paragraphs[0]; });
    if (at == b.t.nodes.end()) {
      b.add(std::move(n));
    } else {
      // Inserting shifts the nodes after it, and the parents that point past it.
      int pos = static_cast<int>(at - b.t.nodes.begin()) + 1;
      n.parent = 0;
      b.t.nodes.insert(b.t.nodes.begin() + pos, std::move(n));
      for (auto& x : b.t.nodes)
        if (x.parent >= pos) x.parent++;
      if (b.list >= pos) b.list++;
    }
  }
  if (b.list >= 0) {
    // The list spans its items.
    AccessNode& l = b.t.nodes[static_cast<size_t>(b.list)];
    int x0 = 1 << 30, y0 = 1 << 30, x1 = 0, y1 = 0;
    for (auto& n : b.t.nodes)
      if (n.parent == b.list) x0 = std::min(x0, n.x), y0 = std::min(y0, n.y), x1 = std::max(x1, n.x + n.w), y1 = std::max(y1, n.y + n.h);
    if (x1 > 0) l.x = x0, l.y = y0, l.w = x1 - x0, l.h = y1 - y0;
  }
  return b.t;
}

std::vector<AccessEvent> accessChanges(const AccessTree& before, AccessTree& after, AccessPace& pace,
                                       std::chrono::steady_clock::time_point now) {
  std::vector<AccessEvent> r;
  bool kept = before.screen == after.screen && before.nodes.size() == after.nodes.size() && !before.nodes.empty() &&
              std::equal(before.nodes.begin(), before.nodes.end(), after.nodes.begin(),
                         [](const AccessNode& a, const AccessNode& b) { return a.role == b.role && a.parent == b.parent; });
  // Nodes are named by their place: another screen makes them all new, and so do nodes that
  // came or went before others on the same screen (the saves listed after the screen
  // opened), or a reader would find another node under a name it holds. Nodes that come or
  // go after all the others (the transfer line, the output panel) keep the others' names.
  bool other = before.screen != after.screen || before.nodes.empty();
  bool moved = false;
  for (size_t i = 0; !other && i < std::min(before.nodes.size(), after.nodes.size()); i++) {
    const AccessNode &a = before.nodes[i], &b = after.nodes[i];
    moved = moved || a.role != b.role || a.parent != b.parent || a.regionName != b.regionName;
  }
  after.generation = other || moved ? before.generation + 1 : before.generation;
  if (!kept) {
    // A new screen, or the same one with nodes come or gone: the heading says which.
    auto head = std::find_if(after.nodes.begin(), after.nodes.end(), [](const AccessNode& n) { return n.role == Role::heading; });
    if (other) r.push_back({AccessEvent::screen, 0, head != after.nodes.end() ? head->name : after.nodes[0].name});
    else r.push_back({AccessEvent::screen, 0, {}});
  }
  for (size_t i = 0; i < after.nodes.size(); i++) {
    const AccessNode& n = after.nodes[i];
    int at = static_cast<int>(i);
    // The node this one was, where it kept its name (a focus that lost its name is told anew).
    const AccessNode* was = !other && !moved && i < before.nodes.size() ? &before.nodes[i] : nullptr;
    if (n.focused && (!was || !was->focused)) r.push_back({AccessEvent::focus, at, n.name});
    if (was && was->checked != n.checked) r.push_back({AccessEvent::checked, at, {}});
    // Readers keep the states they were told: each change is told (Build enabled by a tick).
    if (was && was->enabled != n.enabled) r.push_back({AccessEvent::enabled, at, {}});
    if (was && was->busy != n.busy) r.push_back({AccessEvent::busy, at, {}});
    if (was && was->name != n.name) r.push_back({AccessEvent::name, at, n.name});
    if (n.role == Role::progressBar && n.value != pace.value && (!was || now - pace.valueAt >= std::chrono::seconds(1))) {
      if (was) r.push_back({AccessEvent::value, at, {}});
      pace.value = n.value;
      pace.valueAt = now;
    }
    // Told once, however many nodes show it (a step is the heading and the bar's name).
    auto told = [&](const AccessNode& b) { return b.announce && b.name == n.name; };
    if (n.announce && !n.name.empty() && std::none_of(before.nodes.begin(), before.nodes.end(), told) &&
        std::none_of(after.nodes.begin(), after.nodes.begin() + at, told))
      r.push_back({AccessEvent::announce, at, n.name});
  }
  return r;
}

}  // namespace vessora
