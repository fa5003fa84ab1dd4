// The screenshot tour: every screen with sample data, or with the port's own (-own),
// drawn without a window, one PNG each and the list of its regions beside it.
#include <algorithm>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "app.h"
#include "core/buildinfo.h"
#include "data/diagnostics.h"
#include "engine/canvas.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "session/parts/job.h"
#include "session/parts/output.h"
#include "session/view.h"

namespace vessora {

namespace {

// A Steam library in the temporary folder with the game's files (empty) in its place.
std::string fakeSteamLibrary(const Manifest& m) {
  std::string dir = joinPath(plat::tempDir(), "SteamLibrary", "steamapps", "common");
  if (!m.game.steam.empty()) dir = joinPath(dir, m.game.steam);
  std::error_code ec;
  std::filesystem::create_directories(pathOf(dir), ec);
  for (auto& f : m.game.files) {
    std::string n = f.substr(0, f.find('|'));
    std::string name;
    for (char c : n) {
      if (c == '*') name += "game";
      else if (c == '?') name += 'x';
      else name += c;
    }
    std::string file = joinPath(dir, name);
    std::filesystem::create_directories(pathOf(dirName(file)), ec);  // "data/level1.pak" and the like
    (void)File::create(file, 0644);
  }
  return dir;
}


// The start screen as the user would see it with the game found in a Steam library (one
// made for it in the temporary folder), not found, or found with a build folder on a drive
// too small: the session is set up as discovery and the user would have left it.
enum class StartSample { found, notFound, smallDrive };
StartModel startSample(Session& s, StartSample which, bool own = false) {
  s.scr = startScreen;
  if (which == StartSample::notFound) {
    s.st.game.clear();
  } else {
    s.st.game = fakeSteamLibrary(*s.m);
    s.found = "Found in your Steam library";
  }
  if (which == StartSample::smallDrive && own) {
    // The port's own need, on a drive with half of it free.
    auto m = std::make_shared<Manifest>(*s.m);
    m->space = 0;
    Preflight pf = checkRoot(*m, s.repoDir());
    double need = static_cast<double>(s.m->space << 20);
    pf.warnings.insert(pf.warnings.begin(), spaceWarning(need / 2, need));
    pf.warning.clear();
    for (auto& w : pf.warnings) pf.warning += (pf.warning.empty() ? "" : " ") + w;
    return startOf(s, pf);
  }
  if (which == StartSample::smallDrive) {
    // A drive with less room than a build needs: twice its free space.
    std::error_code ec;
    auto sp = std::filesystem::space(pathOf(plat::tempDir()), ec);
    s.st.root = plat::tempDir();
    auto m = std::make_shared<Manifest>(*s.m);
    m->space = ec ? 1000000000ull : std::max<unsigned long long>(1, (sp.available >> 20) * 2);
    s.m = m;
  }
  // The probe's answer now, not when a background probe comes back.
  return startOf(s, checkRoot(*s.m, s.repoDir()));
}

// The port's build as -own shows it: the given log up to its end, or else the lines a
// build of this port starts with (its sources, then its setup's command).
Progress ownProgress(const Session& s, const std::string& log, const std::string& game) {
  const Manifest& m = *s.m;
  Output o;
  o.reset(m.gettingSource());
  if (!log.empty()) {
    // The installer's closing line is not the setup's.
    o.feed(log.substr(0, log.rfind("\n== exit code ")));
  } else {
    std::vector<Source> list{{m.repo, commit, m.name(), m.sha256}};
    list.insert(list.end(), m.sources.begin(), m.sources.end());
    for (auto& src : list) o.feed(trf("Downloading {} ({})", src.repo, src.ref) + "\n");
    std::string cmd = "\n> ", choices;
    for (auto& id : ChooseModel::sample(m).picked) choices += (choices.empty() ? "" : ",") + id;
    for (auto el : perOS(m.setup)) {
      for (auto [from, to] : {std::pair<std::string, const std::string&>{"{game}", game}, {"{choices}", choices}})
        for (size_t i = 0; (i = el.find(from, i)) != std::string::npos; i += to.size()) el.replace(i, from.size(), to);
      cmd += (cmd.size() > 3 ? " " : "") + el;
    }
    o.feed(cmd + "\n");
  }
  Progress v;
  v.lines.assign(o.lines.begin(), o.lines.end());
  v.step = o.step;
  v.steps = o.steps;
  v.stepText = o.stepText;
  return v;
}

// The fail screen of that build: the setup's own reason when the log gives one, and the
// port's first hint.
FailModel ownFail(const Session& s, Progress v, bool copied) {
  for (auto it = v.lines.rbegin(); it != v.lines.rend() && v.reason.empty(); ++it)
    if (auto at = it->find("Setup stopped:"); at != std::string::npos) v.reason = upperFirst(trimSpace(it->substr(at + 14)));
  if (v.reason.empty()) v.reason = trf("The setup ended with exit code {}.", 1);
  if (!s.m->hints.empty()) v.hint = s.m->hints[0].says;
  return FailModel::of(v, true, copied ? 1 : 0);
}

// Files 0 to 5 are the screens as they always were, 6 the choices when the port has them;
// the later scenes follow, so a link to screen-6.png keeps its picture. Each screen's
// samples live with the screen. With own, the same scenes tell of this port alone.
std::vector<TourScene> scenes(Session& s, const std::optional<std::string>& own) {
  const Manifest& m = *s.m;
  std::string repoDir = s.repoDir();
  Progress ownBuild;
  if (own) ownBuild = ownProgress(s, *own, fakeSteamLibrary(m));
  // The bar's sweep where the window's 30 ticks a second first put it for scene n.
  auto work = [&](WorkModel::Sample which, int n) {
    int sweep = (8 * n + 7) % 90;
    if (!own || which == WorkModel::Sample::download) return WorkModel::sample(m, which, sweep);
    WorkModel r = WorkModel::of(ownBuild, which == WorkModel::Sample::details, sweep, 754);
    r.heading = m.buildingHeading();
    return r;
  };
  auto fail = [&](bool copied) { return own ? ownFail(s, ownBuild, copied) : FailModel::sample(copied); };
  std::vector<ScreenModel> models{
      startSample(s, StartSample::found),
      startSample(s, StartSample::notFound),
      work(WorkModel::Sample::building, 2),
      work(WorkModel::Sample::details, 3),
      own ? DoneModel::own(m, repoDir) : DoneModel::sample(m, repoDir),
      fail(false),
  };
  bool choices = !m.choices.empty();
  if (choices) models.push_back(ChooseModel::sample(m));
  models.push_back(work(WorkModel::Sample::download, choices ? 7 : 6));
  models.push_back(fail(true));
  size_t focused = models.size();
  models.push_back(startSample(s, StartSample::found));
  models.push_back(PlacesModel::sample(m, repoDir));
  models.push_back(folderSample(m));
  Header h = headerOf(s);  // the next sample changes the manifest, not the header
  // High contrast: the start screen with its focus ring, in the system's colours.
  size_t contrast = models.size() + 2;  // after the small drive and the saves
  StartModel plain = startSample(s, StartSample::found);
  models.push_back(startSample(s, StartSample::smallDrive, own.has_value()));
  models.push_back(SavesModel::sample(s.backupDir()));
  models.push_back(std::move(plain));
  std::vector<TourScene> r;
  for (size_t i = 0; i < models.size(); i++)
    r.push_back({Frame{h, std::move(models[i]), ""}, i == focused || i == contrast ? 2 : -1, i == contrast});
  return r;
}

// The regions a picture registered, in design units, with their names and labels.
std::string regionList(const Kit& ui) {
  auto list = nlohmann::json::array();
  for (auto& h : ui.nextHits)
    list.push_back({{"name", h.name}, {"label", h.label}, {"x", h.r.minX}, {"y", h.r.minY},
                    {"w", h.r.maxX - h.r.minX}, {"h", h.r.maxY - h.r.minY}});
  return list.dump(1) + "\n";
}

}  // namespace

std::vector<TourScene> tourScenes(App& a, const std::optional<std::string>& ownLog) {
  a.s.tour = true;
  a.s.checkCopy();  // the tour's sample of the copy's version
  return scenes(a.s, ownLog);
}

Error runTour(App& a, const std::string& dir, double k, const Tour& t) {
  std::optional<std::string> own;
  if (t.own) {
    own.emplace();
    if (!t.ownLog.empty()) {
      auto text = readSmallFile(t.ownLog, 256u << 20);
      if (!text) return Error::wrap("reading " + t.ownLog + ": ", text.error());
      own = std::move(*text);
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(pathOf(dir), ec);
  a.setScale(k);
  Canvas c(static_cast<int>(900 * k), static_cast<int>(580 * k));
  std::vector<TourScene> all = tourScenes(a, own);
  Palette mine = a.ui.pal;
  Color accent = a.ui.accent;
  for (size_t n = 0; n < all.size(); n++) {
    a.ui.begin();
    a.ui.focus = all[n].focus;
    if (all[n].contrast) a.contrast(plat::blackScheme());
    draw(a.ui, c, all[n].f);
    a.ui.pal = mine, a.ui.accent = accent;
    std::string base = joinPath(dir, "screen-" + std::to_string(n));
    if (Error e = c.savePNG(base + ".png")) return Error::wrap("saving " + base + ".png: ", e);
    auto f = File::create(base + ".json", 0644);
    if (!f) return Error::wrap("saving " + base + ".json: ", f.error());
    if (Error e = f->write(regionList(a.ui))) return Error::wrap("saving " + base + ".json: ", e);
    if (Error e = f->close()) return Error::wrap("saving " + base + ".json: ", e);
  }
  return {};
}

}  // namespace vessora
