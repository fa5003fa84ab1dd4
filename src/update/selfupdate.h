// The installer's update of itself: a release's executable for this system, downloaded
// beside the running one with SHA256SUMS and its minisign signature, checked before
// anything changes, tried with --self-test, and put in place with the old one kept.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/version.h"
#include "fetch/options.h"

namespace vessora {

// The release asset for this system, as scripts/release.sh names it; empty where there is none.
std::string assetName(const std::string& port, const std::string& tag);

// The sum SHA256SUMS gives for file (sha256sum's form, text or binary mark); empty when none.
std::string sumFor(const std::string& sums, const std::string& file);

// What the signed trusted comment says: "vessora-release <tag> <file> <file>...". Empty
// when it is not of that form.
struct ReleaseClaim {
  std::string tag;
  std::vector<std::string> files;
};
ReleaseClaim claimOf(const std::string& trustedComment);

struct UpdateRequest {
  std::string exe;      // the executable replaced, in a folder the installer may write
  std::string running;  // its version
  std::string tag;      // the release to go to
  std::string port;     // the port's short name, as in the asset's name
  // Where the release's files are: "<base>/<owner>/<repo>/releases/download/<tag>/<file>"
  // for each base in turn (the main host, then the mirrors).
  std::vector<std::string> bases;
  std::string repo;
  std::vector<std::string> keys;  // the trusted minisign public keys
  FetchOptions fetch;             // progress, cancel, retries
  std::function<void(const std::string&)> say;  // each step, for the log and the terminal
};

struct UpdateTrouble {
  enum Kind { none, unwritable, refused, failed };
  Kind kind = none;
};

// <exe>.new, <exe>.previous: the files an update makes beside the executable.
std::string newPath(const std::string& exe);
std::string previousPath(const std::string& exe);
// What the Windows swap of a going back leaves behind, removed at the next start.
std::string oldPath(const std::string& exe);

// The update. On success exe is the new release and <exe>.previous the old one; on any
// failure exe is as it was, <exe>.new is gone, and why says whether the folder could not
// be written (the release page is the way then) or a check refused the release.
Error updateExecutable(const UpdateRequest& r, UpdateTrouble& why);

// <exe>.previous back in place of exe, after its own --self-test; it must not be exe's own
// version. Gives the version it put back.
Result<std::string> goBack(const std::string& exe, const std::string& running);

// Runs path --self-test: the version it printed, or why it failed (exit code, no version).
Result<std::string> selfTestVersion(const std::string& path);

// Leftovers of an earlier update that ended uncleanly (<exe>.new, <exe>.old), when they
// are plain files.
void removeUpdateLeftovers(const std::string& exe);

}  // namespace vessora
