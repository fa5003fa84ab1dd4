/*
 * Finds which listed version a game folder holds by hashing the files the manifest names and
 * comparing the digests. CopyWatch::see is polled: when the folder or its files' stamps differ
 * from the running check's, it drops that CopyCheck and builds another. The check's thread stamps
 * the files, reuses remembered hashes that still fit, hashes the rest and hands them to judgeCopy.
 * What changes while it runs is seen_, kept under mu_; listeners get copies of it, each with the
 * serial of its check.
 */
#include "gamecopy.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "text/i18n.h"
#include "core/paths.h"
#include "fetch/sha256.h"

namespace vessora {

namespace fs = std::filesystem;

std::vector<std::string> versionFiles(const Manifest& m, const std::string& game) {
  std::vector<std::string> r;
  for (auto& v : m.versions) {
    std::string rel = v.file;
    // Outside Windows a backslash is an ordinary character in a file name, so "bin\game.exe" must
    // become "bin/game.exe" before it is joined. judgeCopy does the same, or its lookups by full
    // path would miss.
    if constexpr (!windows) std::replace(rel.begin(), rel.end(), '\\', '/');
    std::string p = joinPath(game, rel);
    // Drops repeats but keeps the manifest's order, so copyKey gives the same text for the same
    // files.
    if (std::find(r.begin(), r.end(), p) == r.end()) r.push_back(p);
  }
  return r;
}

std::optional<FileStamp> stampOf(const std::string& path) {
  std::error_code ec;
  fs::path p = pathOf(path);
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  FileStamp s;
  s.size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  // Whole seconds on the file clock, whose epoch is the library's choice: good for comparing
  // stamps, not for showing a date.
  s.mtime = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s;
}

Result<std::string> hashFile(const std::string& path, const std::function<void(uint64_t)>& done,
                             std::stop_token stop) {
  std::ifstream in(pathOf(path), std::ios::binary);
  if (!in) return fail("cannot read " + path);
  Sha256 h;
  std::vector<char> buf(1 << 20);
  uint64_t total = 0;
  while (in) {
    if (stop.stop_requested()) return fail("stopped");
    // The last read mostly comes up short and sets the fail bit, yet gcount still tells what
    // arrived, so those bytes are hashed before the loop ends. A file of 2.5 MiB reports 1048576,
    // 2097152, then 2621440.
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    h.add(std::string_view(buf.data(), n));
    total += n;
    if (done) done(total);
  }
  // Reaching the end sets the eof and fail bits; the bad bit alone means a real read error.
  if (in.bad()) return fail("cannot read " + path);
  return h.hex();
}

CopyVerdict judgeCopy(const Manifest& m, const std::string& game, const std::map<std::string, std::string>& hashes) {
  CopyVerdict v;
  if (m.versions.empty()) return v;
  auto files = versionFiles(m, game);
  const GameVersion* hit = nullptr;
  for (auto& e : m.versions) {
    std::string rel = e.file;
    if constexpr (!windows) std::replace(rel.begin(), rel.end(), '\\', '/');
    // The first match in the manifest's order wins; a file without a hash cannot match.
    auto it = hashes.find(joinPath(game, rel));
    if (it != hashes.end() && it->second == e.sha256) {
      hit = &e;
      break;
    }
  }
  if (!hit) {
    v.warning = tr("This copy's version is unknown to this port; the build may fail.");
    return v;
  }
  v.version = hit->name;
  if (hit->ok) return v;
  std::vector<std::string> needed;
  for (auto& e : m.versions)
    if (e.ok && std::find(needed.begin(), needed.end(), e.name) == needed.end()) needed.push_back(e.name);
  v.problem = trf("This copy is version {}; the port needs {}. Update the game, then choose it again.", hit->name,
                  needed.empty() ? tr("another one") : anyOf(needed));
  return v;
}

std::string copyHeadline(const std::string& version, const std::string& found) {
  // The ways the folder is found, as a word or two after the version.
  static const std::vector<std::pair<std::string, std::string>> brief{
      {"Found in your Steam library", "Steam"},
      {"Found on this computer", trNoop("found on this computer")},
      {"The folder you chose before", trNoop("chosen before")},
      {"Chosen by you", trNoop("chosen by you")},
      {"Already in the build folder", trNoop("the build folder's copy")},
  };
  std::string how = found;
  for (auto& [from, to] : brief)
    if (found == from) how = to;
  // Without a version the full phrase stands alone; with "1.2" the Steam phrase shrinks to "1.2,
  // Steam".
  if (version.empty()) return tr(found);
  return how.empty() ? version : trf("{}, {}", version, tr(how));
}

std::string copyKey(const Manifest& m, const std::string& game) {
  std::string k = game;
  for (auto& f : versionFiles(m, game)) {
    auto s = stampOf(f);
    // A missing file adds " -", so a file that appears or vanishes changes the key too.
    k += "\n" + f + (s ? " " + std::to_string(s->size) + " " + std::to_string(s->mtime) : std::string(" -"));
  }
  return k;
}

std::optional<CopyCheck::Seen> CopyWatch::see(const Manifest& m, const std::string& game, const Stamps& known,
                                              const std::function<void(uint64_t, const CopyCheck::Seen&)>& told) {
  if (m.versions.empty() || game.empty()) {
    check_.reset();
    if (idle_) return std::nullopt;
    idle_ = true;
    // Makes late events of the dropped check stale; idle_ keeps this answer from being repeated on
    // each poll.
    serial_++;
    return CopyCheck::Seen{.done = true};
  }
  auto now = std::chrono::steady_clock::now();
  bool again = !check_ || check_->game() != game;
  if (!again && now - looked_ >= std::chrono::seconds(1)) {
    looked_ = now;
    again = copyKey(m, game) != check_->key();
  }
  if (!again) return std::nullopt;
  check_.reset();  // the old one stops first: it reads the same files
  idle_ = false;
  // Taken before the check is built, since its thread may call told before make_unique returns.
  uint64_t n = ++serial_;
  check_ = std::make_unique<CopyCheck>(m, game, known, [told, n](const CopyCheck::Seen& s) {
    if (told) told(n, s);
  });
  looked_ = now;
  return CopyCheck::Seen{};
}

CopyCheck::CopyCheck(const Manifest& m, std::string game, const Stamps& known, std::function<void(const Seen&)> told)
    : game_(std::move(game)), key_(copyKey(m, game_)), told_(std::move(told)) {
  // Started in the body, once the other members are ready. The manifest and stamps are copied, so
  // the thread does not depend on the caller's.
  thread_ = std::jthread([this, m, known](std::stop_token st) { run(st, m, known); });
}

CopyCheck::Seen CopyCheck::seen() const {
  std::lock_guard l(mu_);
  return seen_;
}

void CopyCheck::tell() {
  // seen() has released mu_ by the time told_ runs, so a listener may call seen() itself.
  if (told_) told_(seen());
}

void CopyCheck::run(std::stop_token stop, Manifest m, Stamps known) {
  auto files = versionFiles(m, game_);
  // What must be read: files whose size and time the remembered stamps do not match.
  Stamps stamps;
  uint64_t todo = 0;
  for (auto& f : files) {
    auto s = stampOf(f);
    if (!s) continue;
    auto it = known.find(f);
    if (it != known.end() && it->second.size == s->size && it->second.mtime == s->mtime && it->second.sha256.size() == 64)
      s->sha256 = it->second.sha256;
    else
      todo += s->size;
    stamps[f] = *s;
  }
  uint64_t before = 0;
  int shown = -1;
  for (auto& [path, s] : stamps) {
    if (!s.sha256.empty()) continue;
    auto h = hashFile(path, [&](uint64_t n) {
      int pct = todo ? static_cast<int>((before + n) * 100 / todo) : 100;
      if (pct == shown) return;
      shown = pct;
      {
        std::lock_guard l(mu_);
        seen_.frac = todo ? static_cast<double>(before + n) / static_cast<double>(todo) : 1;
      }
      tell();
    }, stop);
    // A stopped check gives no verdict. Any other failure leaves the hash empty: the file is
    // judged as missing and its stamp is dropped below.
    if (stop.stop_requested()) return;
    before += s.size;
    if (h) s.sha256 = *h;
  }
  std::map<std::string, std::string> hashes;
  for (auto& [path, s] : stamps)
    if (!s.sha256.empty()) hashes[path] = s.sha256;
  {
    // Verdict, stamps and done change under one lock, so no reader sees done with an old verdict.
    std::lock_guard l(mu_);
    seen_.verdict = judgeCopy(m, game_, hashes);
    std::erase_if(stamps, [](auto& e) { return e.second.sha256.empty(); });
    seen_.stamps = std::move(stamps);
    seen_.frac = 1;
    seen_.done = true;
  }
  tell();
}

}  // namespace vessora
