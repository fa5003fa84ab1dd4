// The application's side of the checks before a build and the help after a failed one:
// the copy's version check as the start screen follows it, and the support file.
#include "session.h"
#include "core/buildinfo.h"
#include "core/diagnostics.h"
#include "text/i18n.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "aftercare/support.h"

namespace vessora {

void Session::checkCopy() {
  if (tour) {
    // The tour shows the version a player would see: the first one the port takes.
    copy = {.done = true};
    for (auto& v : m->versions)
      if (v.ok) {
        copy.verdict.version = v.name;
        break;
      }
    return;
  }
  copy = copyWatch_.see(*m, gameFound() ? st.game : "", st.hashes, [this] { inbox.wake(); });
  // What was hashed is kept, so that this copy is hashed once.
  if (copy.done && !copy.stamps.empty() && copy.stamps != st.hashes) {
    st.hashes = copy.stamps;
    save();
  }
}

std::string Session::copyRefusal() {
  checkCopy();
  return copy.verdict.problem;
}

void Session::saveSupportFile() {
  std::string home = plat::homeDir();
  std::vector<std::string> names{plat::userName()};
  if (std::string b = baseName(home); !b.empty() && b != names[0]) names.push_back(b);
  SupportInfo s{st.root, m->name(), m->title + " (" + m->repo + ")", commit, logPath, vessora::logPath(), stPath, "", home, names};
  std::string path = supportPath(s);
  supportFile = path;  // the report inside names it too
  s.report = failReport();
  if (Error e = saveSupport(s, path)) {
    supportFile.clear();
    note("support file: {}", e.message());
    msg = trf("Could not save the support file: {}", e.message());
    return;
  }
  msg = trf("Saved {} in the logs folder.", baseName(path));
  open(dirName(path));
}

}  // namespace vessora
