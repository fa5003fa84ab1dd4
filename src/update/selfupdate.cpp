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

std::string fileSum(const std::string& path) {
  std::ifstream in(pathOf(path), std::ios::binary);
  if (!in) return {};
  Sha256 h;
  std::string buf(1 << 16, '\0');
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    h.add(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  return h.hex();
}

// One file of the release into f, from each base in turn until one serves it whole.
Error fetchFile(const UpdateRequest& r, const std::string& file, File& f) {
  Error last;
  auto news = std::chrono::steady_clock::now();
  for (size_t i = 0; i < r.bases.size(); i++) {
    std::string base = r.bases[i];
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string url = base + "/" + r.repo + "/releases/download/" + r.tag + "/" + file;
    if (Error e = f.truncate()) return e;
    Trouble t;
    std::string type;
    last = download(file, url, f, r.fetch, t, i + 1 == r.bases.size(), type, news);
    if (!last) return {};
    if (t.kind == Trouble::cancelled || t.kind == Trouble::space || t.kind == Trouble::local) return last;
  }
  return last ? last : Error("no host to download " + file + " from");
}

// A small file of the release, read whole.
Result<std::string> fetchSmall(const UpdateRequest& r, const std::string& file) {
  std::string path;
  auto f = File::temp(plat::tempDir(), "vessora-update-", ".part", path);
  if (!f) return fail(f.error());
  Error e = fetchFile(r, file, *f);
  if (!e) e = f->close();
  auto text = e ? Result<std::string>(fail(e)) : readSmallFile(path, 1 << 20);
  removeFile(path);
  return text;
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

void removeUpdateLeftovers(const std::string& exe) {
  for (auto& p : {newPath(exe), oldPath(exe)})
    if (factsAt(p).kind == PathFacts::file) removeFile(p);
}

Result<std::string> selfTestVersion(const std::string& path) {
  term::Command c = term::MakeCommand(path, {"--self-test"});
  std::stop_source stop;
  // A file that hangs is no installer: a minute is far more than the test takes.
  std::jthread timer([&stop](std::stop_token t) {
    for (int i = 0; i < 1200 && !t.stop_requested(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!t.stop_requested()) stop.request_stop();
  });
  std::string out;
  auto code = c.Run(&out, stop.get_token());
  timer.request_stop();
  if (!code) return fail(code.error());
  if (*code != 0) return fail(trf("its self-test failed (exit code {})", *code));
  std::string v = trimSpace(out.substr(out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0) + 1));
  if (v.empty()) return fail(tr("its self-test printed no version"));
  return v;
}

Error updateExecutable(const UpdateRequest& r, UpdateTrouble& why) {
  auto say = [&](const std::string& s) {
    if (r.say) r.say(s);
  };
  std::string asset = assetName(r.port, r.tag);
  if (r.keys.empty()) return refuse(why, tr("The port names no key for its releases, so the installer does not update itself."));
  if (asset.empty()) return refuse(why, tr("There is no release file for this system."));
  if (compareVersions(r.tag, r.running) <= 0)
    return refuse(why, trf("{} is not newer than this installer ({}).", r.tag, r.running));
  std::string next = newPath(r.exe);
  // Only a plain file of ours may stand there; anything else is not touched.
  auto facts = factsAt(next);
  if (facts.kind != PathFacts::none && facts.kind != PathFacts::file)
    return refuse(why, trf("{} is in the way.", next));
  if (facts.kind == PathFacts::file) removeFile(next);
  auto made = File::create(next, 0755);
  if (!made) {
    why.kind = UpdateTrouble::unwritable;
    return Error::wrap(trf("The installer's folder {} cannot be written: ", dirName(r.exe)), made.error());
  }
  File f = std::move(*made);
  // From here on every way out that is not success removes the new file.
  struct Discard {
    std::string path;
    File* f;
    bool keep = false;
    ~Discard() {
      if (keep) return;
      (void)f->close();
      removeFile(path);
    }
  } discard{next, &f};

  say(trf("Downloading the signed list of sums of {}", r.tag));
  auto sums = fetchSmall(r, "SHA256SUMS");
  if (!sums) return Error::wrap("SHA256SUMS: ", sums.error());
  auto sig = fetchSmall(r, "SHA256SUMS.minisig");
  if (!sig) return Error::wrap("SHA256SUMS.minisig: ", sig.error());
  auto good = checkSignature(*sums, *sig, r.keys);
  if (!good) return refuse(why, trf("SHA256SUMS of {} is refused: {}.", r.tag, good.error().message()));
  ReleaseClaim claim = claimOf(good->trustedComment);
  if (claim.tag != r.tag)
    return refuse(why, trf("The signature is for release {}, not {}.", claim.tag.empty() ? "?" : claim.tag, r.tag));
  if (std::find(claim.files.begin(), claim.files.end(), asset) == claim.files.end())
    return refuse(why, trf("The signature of {} does not name {}.", r.tag, asset));
  std::string want = sumFor(*sums, asset);
  if (want.empty()) return refuse(why, trf("SHA256SUMS of {} does not list {}.", r.tag, asset));
  say(trf("Signed by key {}; downloading {}", good->keyId, asset));

  if (Error e = fetchFile(r, asset, f)) return e;
  if (Error e = f.close()) return e;
  if (fileSum(next) != want) return refuse(why, trf("{} does not match its sum in SHA256SUMS.", asset));
  if (Error e = setMode(next, 0755)) return e;
  // A signed installer is only followed by one signed with the same certificate.
  if (auto mine = plat::signerOf(r.exe); !mine.thumbprint.empty()) {
    auto theirs = plat::signerOf(next);
    if (theirs.thumbprint != mine.thumbprint || (mine.trusted && !theirs.trusted))
      return refuse(why, trf("{} is not signed with this installer's certificate.", asset));
  }
  say(trf("The sum matches; trying {} --self-test", asset));
  auto v = selfTestVersion(next);
  if (!v) return refuse(why, trf("The new installer did not start: {}.", v.error().message()));
  if (*v != r.tag) return refuse(why, trf("The new installer says it is {}, not {}.", *v, r.tag));
  if (Error e = plat::swapExecutable(r.exe, next, previousPath(r.exe))) return e;
  discard.keep = true;
  say(trf("Updated to {}; {} is kept as {}", r.tag, r.running, baseName(previousPath(r.exe))));
  return {};
}

Result<std::string> goBack(const std::string& exe, const std::string& running) {
  std::string prev = previousPath(exe);
  if (factsAt(prev).kind != PathFacts::file) return fail(trf("There is no earlier installer at {}.", prev));
  auto v = selfTestVersion(prev);
  if (!v) return fail(trf("The earlier installer did not start: {}.", v.error().message()));
  if (*v == running) return fail(trf("The earlier installer is this version too ({}).", running));
  // Windows cannot remove the running file: it goes aside and the next start removes it.
  if (Error e = plat::swapExecutable(exe, prev, windows ? oldPath(exe) : std::string())) return fail(e);
  return *v;
}

}  // namespace vessora
