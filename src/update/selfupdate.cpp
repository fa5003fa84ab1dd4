// The self-update's steps in the order that keeps the running installer safe: nothing is
// run or moved before the signature and the sum hold, and the swap is the last step.
#include "update/selfupdate.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/paths.h"
#include "fetch/download.h"
#include "fetch/sha256.h"
#include "update/signature.h"
#include "platform/exe.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "term/term.h"
#include "text/i18n.h"

namespace vessora {

namespace {

Error refuse(UpdateTrouble& why, const std::string& text) {
  why.kind = UpdateTrouble::refused;
  return Error(text);
}

// The signed list and its signature are read whole: bounded while they come.
constexpr unsigned long long smallLimit = 1 << 20;

bool cancelled(const UpdateRequest& r) { return r.fetch.cancel && r.fetch.cancel->load(); }

// One file of the release into f, from each base in turn until one serves it whole.
Error fetchFile(const UpdateRequest& r, const std::string& file, File& f, unsigned long long limit) {
  Error last;
  FetchOptions o = r.fetch;
  o.maxBytes = limit;
  auto news = std::chrono::steady_clock::now();
  for (size_t i = 0; i < r.bases.size(); i++) {
    std::string base = r.bases[i];
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string url = base + "/" + r.repo + "/releases/download/" + r.tag + "/" + file;
    if (Error e = f.truncate()) return e;
    Trouble t;
    std::string type;
    last = download(file, url, f, o, t, i + 1 == r.bases.size(), type, news);
    if (!last) return {};
    if (t.oversize) last = Error(trf("{} grew past {}, more than it can be", file, megabytes(limit)));
    if (t.kind == Trouble::cancelled || t.kind == Trouble::space || t.kind == Trouble::local) return last;
  }
  return last ? last : Error("no host to download " + file + " from");
}

// A small file of the release, read whole.
Result<std::string> fetchSmall(const UpdateRequest& r, const std::string& file) {
  std::string path;
  auto f = File::temp(plat::tempDir(), "vessora-update-", ".part", path);
  if (!f) return fail(f.error());
  Error e = fetchFile(r, file, *f, smallLimit);
  if (!e) e = f->close();
  auto text = e ? Result<std::string>(fail(e)) : readSmallFile(path, smallLimit);
  removeFile(path);
  return text;
}

// <exe>.new while it is made and checked: a file of its own (never what stood there), open
// for reading from its making to the end, so that the file summed is the one started and
// moved and its number is not given to another meanwhile. Removed unless kept, and only
// while the path still names it.
struct NewFile {
  std::string path;
  File out, in;
  FileId id;
  bool keep = false;
  NewFile(std::string p) : path(std::move(p)) {}
  NewFile(const NewFile&) = delete;
  ~NewFile() {
    (void)out.close();
    bool ours = id.known() && fileIdAt(path) == id;
    (void)in.close();
    if (!keep && ours) removeFile(path);
  }
  bool intact() const { return id.known() && fileIdAt(path) == id; }
  // Its sum, read through the open file.
  std::string sum() {
    if (in.rewind()) return {};
    Sha256 h;
    std::string buf(1 << 16, '\0');
    for (;;) {
      auto n = in.read(buf.data(), buf.size());
      if (!n) return {};
      if (*n == 0) return h.hex();
      h.add(std::string_view(buf.data(), *n));
    }
  }
};

Error refuseSwapped(UpdateTrouble& why, const std::string& path) {
  return refuse(why, trf("{} was changed by someone else while it was checked.", path));
}

}  // namespace

std::string assetName(const std::string& port, const std::string& tag) {
  std::string arch = plat::archName();
  if (windows && arch == "amd64") return port + "-installer-" + tag + "-windows-x64.exe";
  if (std::string(plat::osName()) == "linux" && arch == "amd64") return port + "-installer-" + tag + "-linux-x86_64";
  return {};
}

std::string sumFor(const std::string& sums, const std::string& file) {
  std::istringstream in(sums);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) continue;
    std::string hex = lower(line.substr(0, 64));
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) continue;
    if (line.substr(66) == file) return hex;
  }
  return {};
}

ReleaseClaim claimOf(const std::string& comment) {
  std::istringstream in(comment);
  std::string word;
  ReleaseClaim c;
  if (!(in >> word) || word != "vessora-release" || !(in >> c.tag)) return {};
  while (in >> word) c.files.push_back(word);
  return c;
}

std::string newPath(const std::string& exe) { return exe + ".new"; }
std::string previousPath(const std::string& exe) { return exe + ".previous"; }
std::string oldPath(const std::string& exe) { return exe + ".old"; }
std::string lockPath(const std::string& exe) { return exe + ".lock"; }

void removeUpdateLeftovers(const std::string& exe) {
  std::vector<std::string> left;
  for (auto& p : {newPath(exe), oldPath(exe)})
    if (factsAt(p).kind == PathFacts::file) left.push_back(p);
  if (left.empty()) return;
  // Another installer's update of the same file may be making its .new now.
  bool busy = false;
  auto lock = FileLock::take(lockPath(exe), busy);
  if (!lock) return;
  for (auto& p : left)
    if (factsAt(p).kind == PathFacts::file) removeFile(p);
}

Result<std::string> selfTestVersion(const std::string& path, const std::atomic<bool>* cancel,
                                    std::chrono::milliseconds limit) {
  term::Command c = term::MakeCommand(path, {"--self-test"});
  // What it leaves running may hold its output: it runs as a group, all ended with it.
  c.group = true;
  std::stop_source stop;
  // A file that hangs is no installer: a minute is far more than the test takes.
  std::jthread timer([&stop, cancel, limit](std::stop_token t) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!t.stop_requested() && std::chrono::steady_clock::now() < end && !(cancel && cancel->load()))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!t.stop_requested()) stop.request_stop();
  });
  std::string out;
  auto code = c.Run(&out, stop.get_token());
  timer.request_stop();
  timer.join();
  if (!code) return fail(code.error());
  if (stop.stop_requested()) return fail(tr("its self-test did not end"));
  if (*code != 0) return fail(trf("its self-test failed (exit code {})", *code));
  std::string v = trimSpace(out.substr(out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0) + 1));
  if (v.empty()) return fail(tr("its self-test printed no version"));
  return printable(v);
}

namespace {

// What must hold before anything is written beside exe: a folder no one else may change,
// no other update of exe under way, and exe still the file this installer started from.
Result<FileLock> mayWriteBeside(const UpdateRequest& r, UpdateTrouble& why) {
  std::string dir = dirName(r.exe);
  if (othersMayWrite(dir)) {
    why.kind = UpdateTrouble::unwritable;
    return fail(trf("Other users may change what the installer's folder {} holds, so the installer does not update itself there.", dir));
  }
  bool busy = false;
  auto lock = FileLock::take(lockPath(r.exe), busy);
  if (!lock && busy) return fail(refuse(why, trf("Another installer is updating {} now.", r.exe)));
  if (!lock && lock.error().sys() == ELOOP) return fail(refuse(why, trf("{} is in the way.", lockPath(r.exe))));
  if (!lock) {
    why.kind = UpdateTrouble::unwritable;
    return fail(Error::wrap(trf("The installer's folder {} cannot be written: ", dir), lock.error()));
  }
  if (r.startedFrom.known() && fileIdAt(r.exe) != r.startedFrom)
    return fail(refuse(why, trf("Another installer has updated {} since this one started: start it again.", r.exe)));
  return lock;
}

// <exe>.new made anew and open twice: for the download, and for reading until the end.
Error makeNew(NewFile& n, const std::string& dir, UpdateTrouble& why) {
  // Only a plain file of ours may stand there (an update that ended uncleanly); anything
  // else is not touched.
  auto facts = factsAt(n.path);
  if (facts.kind != PathFacts::none && facts.kind != PathFacts::file) return refuse(why, trf("{} is in the way.", n.path));
  if (facts.kind == PathFacts::file) removeFile(n.path);
  auto made = File::createNew(n.path, 0700);
  if (!made && made.error().sys() == EEXIST) return refuse(why, trf("{} is in the way.", n.path));
  if (!made) {
    why.kind = UpdateTrouble::unwritable;
    return Error::wrap(trf("The installer's folder {} cannot be written: ", dir), made.error());
  }
  n.out = std::move(*made);
  n.id = n.out.id();
  auto in = File::openRead(n.path);
  if (!in || in->id() != n.id || !n.id.known()) {
    n.id = {};  // not ours to remove: what is there now is someone else's
    return refuseSwapped(why, n.path);
  }
  n.in = std::move(*in);
  return {};
}

// The signed list of sums: the sum it gives the asset, once the signature, its release and
// its files hold.
Result<std::string> signedSum(const UpdateRequest& r, const std::string& asset, UpdateTrouble& why, std::string& keyId) {
  auto sums = fetchSmall(r, "SHA256SUMS");
  if (!sums) return fail(Error::wrap("SHA256SUMS: ", sums.error()));
  auto sig = fetchSmall(r, "SHA256SUMS.minisig");
  if (!sig) return fail(Error::wrap("SHA256SUMS.minisig: ", sig.error()));
  auto good = checkSignature(*sums, *sig, r.keys);
  if (!good) return fail(refuse(why, trf("SHA256SUMS of {} is refused: {}.", r.tag, good.error().message())));
  ReleaseClaim claim = claimOf(good->trustedComment);
  if (claim.tag != r.tag)
    return fail(refuse(why, trf("The signature is for release {}, not {}.", claim.tag.empty() ? "?" : claim.tag, r.tag)));
  if (std::find(claim.files.begin(), claim.files.end(), asset) == claim.files.end())
    return fail(refuse(why, trf("The signature of {} does not name {}.", r.tag, asset)));
  std::string want = sumFor(*sums, asset);
  if (want.empty()) return fail(refuse(why, trf("SHA256SUMS of {} does not list {}.", r.tag, asset)));
  keyId = good->keyId;
  return want;
}

Error updateSteps(const UpdateRequest& r, UpdateTrouble& why) {
  auto say = [&](const std::string& s) {
    if (r.say) r.say(s);
  };
  std::string asset = assetName(r.port, r.tag);
  if (r.keys.empty()) return refuse(why, tr("The port names no key for its releases, so the installer does not update itself."));
  if (asset.empty()) return refuse(why, tr("There is no release file for this system."));
  if (compareVersions(r.tag, r.running) <= 0)
    return refuse(why, trf("{} is not newer than this installer ({}).", r.tag, r.running));
  auto lock = mayWriteBeside(r, why);
  if (!lock) return lock.error();
  NewFile next(newPath(r.exe));
  if (Error e = makeNew(next, dirName(r.exe), why)) return e;

  say(trf("Downloading the signed list of sums of {}", r.tag));
  std::string keyId;
  auto want = signedSum(r, asset, why, keyId);
  if (!want) return want.error();
  say(trf("Signed by key {}; downloading {}", keyId, asset));
  if (Error e = fetchFile(r, asset, next.out, maxInstallerBytes)) return e;
  // Closed for writing: a file open for writing cannot be started.
  if (Error e = next.out.close()) return e;
  if (next.sum() != *want) return refuse(why, trf("{} does not match its sum in SHA256SUMS.", asset));
  if (Error e = next.in.setMode(0755)) return e;
  if (!next.intact()) return refuseSwapped(why, next.path);
  // A signed installer is only followed by one signed with the same certificate.
  if (auto mine = plat::signerOf(r.exe); !mine.thumbprint.empty()) {
    auto theirs = plat::signerOf(next.path);
    if (theirs.thumbprint != mine.thumbprint || (mine.trusted && !theirs.trusted))
      return refuse(why, trf("{} is not signed with this installer's certificate.", asset));
  }
  say(trf("The sum matches; trying {} --self-test", asset));
  auto v = selfTestVersion(next.path, r.fetch.cancel);
  if (!v) return refuse(why, trf("The new installer did not start: {}.", v.error().message()));
  if (*v != r.tag) return refuse(why, trf("The new installer says it is {}, not {}.", *v, r.tag));
  if (!next.intact()) return refuseSwapped(why, next.path);
  if (r.startedFrom.known() && fileIdAt(r.exe) != r.startedFrom)
    return refuse(why, trf("Another installer has updated {} since this one started: start it again.", r.exe));
  if (Error e = plat::swapExecutable(r.exe, next.path, previousPath(r.exe))) return e;
  next.keep = true;
  why.placed = next.id;
  say(trf("Updated to {}; {} is kept as {}", r.tag, r.running, baseName(previousPath(r.exe))));
  return {};
}

}  // namespace

Error updateExecutable(const UpdateRequest& r, UpdateTrouble& why) {
  Error e = updateSteps(r, why);
  if (e && cancelled(r)) {
    why.kind = UpdateTrouble::cancelled;
    return Error(tr("The update was cancelled."));
  }
  return e;
}

Result<std::string> goBack(const std::string& exe, const std::string& running, const std::atomic<bool>* cancel) {
  std::string prev = previousPath(exe);
  if (factsAt(prev).kind != PathFacts::file) return fail(trf("There is no earlier installer at {}.", prev));
  bool busy = false;
  auto lock = FileLock::take(lockPath(exe), busy);
  if (!lock && busy) return fail(trf("Another installer is updating {} now.", exe));
  auto v = selfTestVersion(prev, cancel);
  if (!v) return fail(trf("The earlier installer did not start: {}.", v.error().message()));
  if (*v == running) return fail(trf("The earlier installer is this version too ({}).", running));
  // Windows cannot remove the running file: it goes aside and the next start removes it.
  if (Error e = plat::swapExecutable(exe, prev, windows ? oldPath(exe) : std::string())) return fail(e);
  return *v;
}

}  // namespace vessora
