/*
 * Picks one piece of advice for a run's output lines, or an empty string when nothing fits. The
 * manifest's own patterns are tried first, then a full drive, then a refused file in the build
 * folder, then a missing connection, and the first that fits wins. All of them search the text of
 * the lines; the refused file is also looked up on disk, so that an old or unrelated refusal gives
 * no hint.
 */
#include "hints.h"

#include <re2/re2.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "game/buildfolder.h"
#include "text/i18n.h"
#include "core/paths.h"

namespace vessora {
namespace {

// Only marked for translation here; hintFor passes both texts through tr when it returns them.
const char* fullDrive = trNoop("The drive of the build folder is full: free some space on it (or choose a folder on another drive) and try again.");
const char* offline = trNoop(
    "The setup could not reach the internet: check the connection (and a proxy or firewall, if there is one) and try again.");

// The first line that matches re, or nullptr.
const std::string* firstMatch(const std::deque<std::string>& lines, const RE2& re) {
  // The pointer leads into lines and is good only as long as that element; hintFor just tests it
  // for nullptr.
  for (auto& l : lines)
    if (RE2::PartialMatch(l, re)) return &l;
  return nullptr;
}

// A file of the build folder that was refused right after it was written: the antivirus
// took it away (Windows) or something changed its permissions.
std::string refused(const std::deque<std::string>& lines, const std::string& repoDir, std::chrono::system_clock::time_point start) {
  namespace fs = std::filesystem;
  static const RE2 denied(R"((?i)(permission denied|access is denied|access denied|operation not permitted))");
  // A path in quotes, or a run of non-blank characters with a separator in it.
  static const RE2 quoted(R"re(['"`‘“]([^'"`’”]*[/\\][^'"`’”]*)['"`’”])re");
  // Ends at a blank, colon or quote: "/b/out/x.o: Permission denied" gives /b/out/x.o.
  static const RE2 bare(R"(((?:[A-Za-z]:)?[^\s:'"]*[/\\][^\s:'"]+))");
  for (auto& l : lines) {
    if (!RE2::PartialMatch(l, denied)) continue;
    std::vector<std::string> paths;
    // Consumed by the search, so it is set anew before the second pattern. Quoted paths come first
    // because they may hold blanks: from '/b/My Game/x.o' the bare pattern gets only /b/My and
    // Game/x.o.
    re2::StringPiece in(l);
    std::string p;
    while (RE2::FindAndConsume(&in, quoted, &p)) paths.push_back(p);
    in = re2::StringPiece(l);
    while (RE2::FindAndConsume(&in, bare, &p)) paths.push_back(p);
    for (auto& cand : paths) {
      std::string full = pathOf(cand).is_absolute() ? cand : joinPath(repoDir, cand);
      // A refusal elsewhere, such as in a system folder, says nothing about the build's own files.
      if (!inside(full, repoDir)) continue;
      std::error_code ec;
      auto t = fs::last_write_time(pathOf(full), ec);
      bool gone = ec && !fs::exists(pathOf(full), ec);
      // Converted to the system clock, which start uses. With a start at 10:00:05 a file written
      // at 10:00:03 still counts as fresh, one from 10:00:02 does not.
      bool fresh = !ec && std::chrono::file_clock::to_sys(t) >= start - std::chrono::seconds(2);
      if (!gone && !fresh) continue;
      std::string name = baseName(cleanPath(full));
      if constexpr (windows) return trf("Your antivirus may have removed {}; allow the build folder in it and try again.", name);
      return trf("Access to {} was refused right after it was written: check what else works in the build folder "
                 "(a virus scanner, a sync client) and try again.",
                 name);
    }
  }
  return "";
}

}  // namespace

std::string hintFor(const Manifest& m, const std::deque<std::string>& lines, const std::string& repoDir,
                    std::chrono::system_clock::time_point start) {
  for (auto& h : m.hints) {
    // Quiet keeps RE2 from logging a pattern that does not compile; ok() then skips that hint and
    // the next is tried.
    RE2 re(h.match, RE2::Quiet);
    if (re.ok() && firstMatch(lines, re)) return h.says;
  }
  static const RE2 full(R"((?i)(no space left on device|there is not enough space on the disk|disk quota exceeded))");
  if (firstMatch(lines, full)) return tr(fullDrive);
  if (std::string r = refused(lines, repoDir, start); !r.empty()) return r;
  static const RE2 net(
      R"((?i)(could not resolve host|temporary failure in name resolution|name or service not known|network is unreachable|)"
      R"(failed to connect to|connection timed out|connection refused|no such host is known|)"
      R"(the remote name could not be resolved|unable to connect to the remote server|could not resolve proxy))");
  if (firstMatch(lines, net)) return tr(offline);
  return "";
}

}  // namespace vessora
