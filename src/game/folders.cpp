/*
 * Supplies a folder picker: places to start from, a folder's subfolders with the game's marked,
 * and the way up. Lister runs this on one jthread a request; a new request raises gen_ and stops
 * the earlier ones, and a worker checks both under mu_ before passing its result to done_. The
 * callbacks therefore run on worker threads, and a stopped worker may still be inside one while
 * the next starts.
 */
#include "folders.h"

#include <algorithm>
#include <filesystem>

#include "text/i18n.h"
#include "core/paths.h"

namespace vessora {

namespace fs = std::filesystem;

static bool folderThere(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(pathOf(p), ec);
}

std::vector<StartPlace> startPlaces(const std::string& home, const std::vector<std::string>& drives,
                               const std::vector<std::string>& steamLibraries) {
  std::vector<StartPlace> r;
  std::vector<fs::path> seen;
  auto add = [&](const std::string& label, const std::string& p) {
    if (!folderThere(p)) return;
    std::error_code ec;
    // Resolving links lets two routes to one folder count as one; the first label added wins, so
    // Home comes before a drive or library at the same place.
    fs::path real = fs::canonical(pathOf(p), ec);
    if (ec) real = pathOf(p);
    if (std::find(seen.begin(), seen.end(), real) != seen.end()) return;
    seen.push_back(real);
    r.push_back({label, p});
  };
  add(tr("Home"), home);
  for (auto& d : drives) {
    std::string b = baseName(d);
    add(b.empty() || b == d ? d : b, d);
  }
  for (auto& lib : steamLibraries) add(tr("Steam games"), joinPath(lib, "steamapps", "common"));
  return r;
}

Listing listFolder(const std::string& dir, const std::function<bool(const std::string&)>& isGame,
                   std::stop_token stop) {
  Listing l;
  l.path = dir;
  std::error_code ec;
  // With skip_permission_denied, a folder that may not be read gives an empty listing, not an
  // error.
  fs::directory_iterator it(pathOf(dir), fs::directory_options::skip_permission_denied, ec), end;
  if (ec) {
    l.error = ec.message();
    return l;
  }
  // Every one, however many: a folder's names come fast, and the one wanted may be
  // anywhere among them.
  std::vector<std::pair<std::string, FolderItem>> keyed;
  for (; !ec && it != end && !stop.stop_requested(); it.increment(ec)) {
    std::string name = utf8Of(it->path().filename());
    // Separate from ec, which the loop tests: one entry that cannot be examined is skipped without
    // ending the walk.
    std::error_code e2;
    if (name.empty() || name[0] == '.' || !it->is_directory(e2)) continue;
    keyed.push_back({lower(name), {name, joinPath(dir, name), false}});
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  l.items.reserve(keyed.size());
  for (auto& k : keyed) l.items.push_back(std::move(k.second));
  // Runs after the sort and checks stop before each isGame call; items not reached keep game
  // false.
  for (auto& i : l.items) {
    if (stop.stop_requested()) break;
    i.game = isGame(i.path);
  }
  l.game = !stop.stop_requested() && isGame(dir);
  return l;
}

std::string parentFolder(const std::string& dir) {
  std::string c = cleanPath(dir);
  std::string up = dirName(c);
  // At the top, or for a bare relative name, there is no parent; the "" returned makes
  // Lister::list show the start places.
  return up == c || up == "." ? "" : up;
}

Lister::Lister(std::function<bool(const std::string&)> isGame, std::function<std::vector<StartPlace>()> places, Done done)
    : isGame_(std::move(isGame)), places_(std::move(places)), done_(std::move(done)) {}

Lister::~Lister() {
  // The lock ends with this body, before the members go, so workers waiting for mu_ can finish and
  // be joined.
  std::lock_guard l(mu_);
  gen_++;
  for (auto& t : tasks_) t.t.request_stop();
  // the jthreads join as the list goes
}

void Lister::list(const std::string& dir) {
  std::lock_guard l(mu_);
  uint64_t gen = ++gen_;
  for (auto& t : tasks_) t.t.request_stop();
  // Erasing a task joins its thread while mu_ is held, so only those with over set may go: they
  // need mu_ no more.
  std::erase_if(tasks_, [](Task& t) { return t.over->load(); });
  Task task;
  task.t = std::jthread([this, dir, gen, over = task.over](std::stop_token stop) {
    Listing got;
    if (dir.empty()) {
      for (auto& p : places_()) got.items.push_back({p.label, p.path, false});
    } else {
      got = listFolder(dir, isGame_, stop);
    }
    bool current;
    {
      std::lock_guard g(mu_);
      current = gen == gen_ && !stop.stop_requested();
    }
    // Not under mu_: the receiver takes locks of its own.
    if (current) done_(std::move(got));
    // Set after done_, so a receiver that calls list from done_ cannot make the thread join
    // itself.
    over->store(true);
  });
  tasks_.push_back(std::move(task));
}

}  // namespace vessora
