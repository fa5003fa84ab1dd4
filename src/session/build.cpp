// The session's side of a build: starting the job, cancelling it, its end, and the lines
// the work screen shows of its progress.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <ctime>
#include <filesystem>
#include <thread>

#include "session.h"
#include "core/buildinfo.h"
#include "platform/cpu.h"
#include "data/diagnostics.h"
#include "fetch/fetch.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "saves/backup.h"
#include "term/term.h"

namespace vessora {
std::string upperFirst(const std::string& s) {
  if (s.empty()) return s;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) {
    std::string r = s;
    if (c >= 'a' && c <= 'z') r[0] = static_cast<char>(c - 32);
    return r;
  }
  size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (!n || n > s.size()) return s;
  uint32_t v = c & (0x7F >> n);
  for (size_t i = 1; i < n; i++) {
    unsigned char d = static_cast<unsigned char>(s[i]);
    if ((d & 0xC0) != 0x80) return s;
    v = (v << 6) | (d & 0x3F);
  }
  uint32_t u = v;
  if ((v >= 0xE0 && v <= 0xFE && v != 0xF7) || (v >= 0x3B1 && v <= 0x3CB && v != 0x3C2) || (v >= 0x430 && v <= 0x44F)) u = v - 0x20;
  else if (v == 0xFF) u = 0x178;
  else if (v >= 0x450 && v <= 0x45F) u = v - 0x50;
  else if (((v >= 0x100 && v <= 0x137) || (v >= 0x14A && v <= 0x177)) && (v & 1)) u = v - 1;
  else if (((v >= 0x139 && v <= 0x148) || (v >= 0x179 && v <= 0x17E)) && !(v & 1)) u = v - 1;
  else if (v == 0x3C2) u = 0x3A3;
  if (u == v) return s;
  return utf8Char(u) + s.substr(n);
}

namespace {

std::string stamp(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm lt = localTime(tt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &lt);
  return buf;
}

}  // namespace

// ---- the session's build controller, on the UI thread ----

std::string Session::buildRefusal() {
  if (std::string no = cpuProblem(m->cpu); !no.empty()) return no;
  if (!m->isGame(st.game)) return trf("{} was not found: choose its folder first.", m->game.name);
  if (std::string no = copyRefusal(); !no.empty()) return no;
  return "";
}

void Session::build() {
  // Every button that builds may find the build refused: it says why where the user looks.
  if (std::string no = buildRefusal(); !no.empty()) {
    msg = no;
    return;
  }
  checks.askBuild(m, repoDir(), now());
}

void Session::startBuild(const Preflight& pf) {
  if (scr == workScreen) return;  // a build began meanwhile
  if (std::string no = !pf.problem.empty() ? pf.problem : buildRefusal(); !no.empty()) {
    msg = no;
    return;
  }
  if (FileLock::heldElsewhere(buildLockPath(st.root))) {
    msg = otherInstaller();
    return;
  }
  msg.clear();  // before the save, which may have something to say
  save();
  scr = workScreen;
  aftercare.forgetSupport();
  details = false;
  Job::Plan p;
  p.start = Clock::now();
  p.root = st.root;
  p.game = st.game;
  p.repoDir = repoDir();
  p.picked = st.pickedList();
  p.backups = backupDir();
  p.commit = commit;
  p.echo = echo;

  p.logs = joinPath(st.root, "logs");
  p.logName = m->name() + "-" + stamp(p.start);
  run.start(m, std::move(p), now(), [this](Event e) { inbox.post(std::move(e)); });
}

void Session::cancel() {
  scr = startScreen;
  msg = tr("Stopped. Build again to carry on: finished steps are kept.");
  run.cancel();
}

// The job's end, seen at a tick: the launcher list, then the done or fail screen.
void Session::jobEnded() {
  findLaunchers();
  // A build that ended on its own before a Cancel reached it ended as it did: the
  // "Stopped" of that Cancel goes with the screen it was said on.
  if (buildSucceeded()) {
    st.built = commit;
    save();
    scr = doneScreen;
    msg.clear();
  } else if (view().code != -2) {
    scr = failScreen;
    msg.clear();
  }
}

}  // namespace vessora
