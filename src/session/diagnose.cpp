// The application's side of the checks before a build and the help after a failed one:
// the copy's version check as the start screen follows it, and the support file.
#include "session.h"
#include "core/buildinfo.h"
#include "data/diagnostics.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "aftercare/support.h"

namespace vessora {

void Session::checkCopy() {
  if (tour) {
    // The tour shows the version a player would see: the first one the port takes.
    CopyCheck::Seen copy{.done = true};
    for (auto& v : m->versions)
      if (v.ok) {
        copy.verdict.version = v.name;
        break;
      }
    checks.sampleCopy(copy);
    return;
  }
  if (checks.checkCopy(*m, gameFound() ? st.game : "", st.hashes)) copySeen();
}

void Session::copySeen() {
  // What was hashed is kept, so that this copy is hashed once.
  const CopyCheck::Seen& copy = checks.copy();
  if (copy.done && !copy.stamps.empty() && copy.stamps != st.hashes) {
    st.hashes = copy.stamps;
    save();
  }
}

std::string Session::copyRefusal() {
  checkCopy();
  return copy().verdict.problem;
}

// Written on a thread of its own: the log and the report are read, the zip written.
void Session::saveSupportFile() {
  std::string home = plat::homeDir();
  std::vector<std::string> names{plat::userName()};
  if (std::string b = baseName(home); !b.empty() && b != names[0]) names.push_back(b);
  SupportInfo s{st.root, m->name(), m->title + " (" + m->repo + ")", commit, logPath(), vessora::logPath(), stPath, "", home, names};
  std::string path = supportPath(s);
  if (!aftercare.nameSupport(path)) return;
  s.report = failReport();  // names the file just named
  // The state file it holds is the one the session has.
  aftercare.writeSupport(std::move(s), [this] { flushSaves(); });
}

void Session::supportSaved(const ev::SupportSaved& x) {
  if (std::string err = aftercare.supportSaved(x); !err.empty()) {
    note("support file: {}", err);
    msg = trf("Could not save the support file: {}", err);
    return;
  }
  msg = trf("Saved {} in the logs folder.", baseName(x.path));
  open(dirName(x.path));
}

}  // namespace vessora
