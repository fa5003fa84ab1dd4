// The installer's update of itself: a release's executable for this system, downloaded
// beside the running one with SHA256SUMS and its minisign signature, checked before
// anything changes, tried with --self-test, and put in place with the old one kept.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/version.h"
#include "fetch/options.h"
#include "platform/files.h"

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
  FileId startedFrom;   // the file this installer started from: only that one is replaced
  std::string running;  // its version
  std::string tag;      // the release to go to
  std::string port;     // the port's short name, as in the asset's name
  // Where the release's files are: "<base>/<owner>/<repo>/releases/download/<tag>/<file>"
  // for each base in turn (the main host, then the mirrors).
  std::vector<std::string> bases;
  std::string repo;
  std::vector<std::string> keys;  // the trusted minisign public keys
  FetchOptions fetch;             // progress, cancel (the self-test's too), retries
  std::function<void(const std::string&)> say;  // each step, for the log and the terminal
};

struct UpdateTrouble {
  enum Kind { none, unwritable, refused, failed, cancelled };
  Kind kind = none;
  FileId placed;  // on success, the file now at exe: whoever starts it checks it is still that one
};

// A release's installer is some megabytes (under 9 MiB); a download that grows past this
// is stopped there, not written on to fill the drive. A build with a sanitizer is ten
// times the size, and updates to builds like itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr unsigned long long maxInstallerBytes = 256ull << 20;
#else
inline constexpr unsigned long long maxInstallerBytes = 64ull << 20;
#endif

// <exe>.new, <exe>.previous: the files an update makes beside the executable.
std::string newPath(const std::string& exe);
std::string previousPath(const std::string& exe);
// What the Windows swap of a going back leaves behind, removed at the next start.
std::string oldPath(const std::string& exe);
// <exe>.lock: one update (or going back) of exe at a time.
std::string lockPath(const std::string& exe);

// The update. On success exe is the new release and <exe>.previous the old one; on any
// failure exe is as it was, the <exe>.new it made is gone, and why says whether the folder
// could not be written (the release page is the way then), a check refused the release or
// it was cancelled. A folder other users may write is not updated in: they could swap the
// new file between its check and its start.
Error updateExecutable(const UpdateRequest& r, UpdateTrouble& why);

// <exe>.previous back in place of exe, after its own --self-test; it must not be exe's own
// version. Gives the version it put back.
Result<std::string> goBack(const std::string& exe, const std::string& running,
                           const std::atomic<bool>* cancel = nullptr);

// Runs path --self-test: the version it printed, or why it failed (exit code, no version).
// It and all it starts end at limit or when cancel is set.
Result<std::string> selfTestVersion(const std::string& path, const std::atomic<bool>* cancel = nullptr,
                                    std::chrono::milliseconds limit = std::chrono::minutes(1));

// Leftovers of an earlier update that ended uncleanly (<exe>.new, <exe>.old), when they
// are plain files and no update of exe runs.
void removeUpdateLeftovers(const std::string& exe);

}  // namespace vessora
