#include "fetch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "cache.h"
#include "download.h"
#include "manifest.h"
#include "paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora {

std::string archiveBase() {
  std::string b = plat::getEnv("VESSORA_ARCHIVE_BASE");
  if (b.empty()) b = "https://github.com";
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

std::string troubleReason(const Trouble& t, const std::string& repo) {
  auto mb = [](long long b) { return megabytes(static_cast<unsigned long long>(std::max(0LL, b))); };
  switch (t.kind) {
    case Trouble::answer: {
      int code = std::atoi(t.detail.c_str());
      if (code == 404 || code == 403 || code == 410) return repo + " is not on " + t.host + ": the revision may be gone.";
      if (code == 429)
        return t.host + " is limiting downloads; try again " + (t.cause.empty() ? "later." : "after " + t.cause + ".");
      return "Could not download " + repo + ": " + t.host + " answered " + t.detail + ". Try again later.";
    }
    case Trouble::notZip:
      return "The download of " + repo + " is not a zip archive: " + t.host + " sent " +
             (t.detail.empty() ? "something else" : t.detail) + ".";
    case Trouble::damaged: return "The archive of " + repo + " is damaged: " + t.detail + ".";
    case Trouble::noTop: return "The archive of " + repo + " has no top folder.";
    case Trouble::mismatch: return "The sources of " + repo + " from " + t.host + " are not the ones this installer expects.";
    case Trouble::space:
      if (t.need >= 0 && t.free >= 0)
        return "There is not enough room for " + repo + " on the drive of " + t.detail + ": it needs " + mb(t.need) +
               " and only " + mb(t.free) + " are free.";
      return "The drive of " + t.detail + " is full: free some space, then build again.";
    case Trouble::inTheWay:
      return "Could not unpack " + repo + ": " + t.detail +
             (t.folderWanted ? " is a file where the new sources need a folder." : " is a folder where the new sources need a file.") +
             " Move or delete it, then build again.";
    case Trouble::tooLong:
      return std::string("Could not unpack ") + repo + ": a path in " + t.detail + " is longer than " +
             (windows ? "Windows allows (260 characters; turn on long paths or choose a shorter build folder)."
                      : "this system allows (255 characters a name, 4096 a path).");
    case Trouble::local: return "Could not unpack " + repo + " into " + t.detail + ": " + t.cause + ".";
    case Trouble::connection:
    default: return "Could not download " + repo + ". Check the internet connection and try again.";
  }
}

namespace {

// The archive's place under a file:// base, as a path of this system.
std::string fileBasePath(const std::string& base, const std::string& rest) {
  std::string p = base.substr(7) + rest;
  if constexpr (windows) {
    if (p.size() > 2 && p[0] == '/' && p[2] == ':') p.erase(0, 1);  // file:///C:/...
    for (auto& ch : p)
      if (ch == '/') ch = '\\';
  }
  return p;
}

bool worthAnotherHost(Trouble::Kind k) {
  return k == Trouble::connection || k == Trouble::answer || k == Trouble::notZip || k == Trouble::damaged ||
         k == Trouble::noTop || k == Trouble::mismatch;
}

UnzipLimits limitsOf(const FetchOptions& o, Trouble& why) {
  UnzipLimits l;
  l.cancel = o.cancel;
  l.onFiles = o.onFiles;
  l.trouble = &why;
  l.sha256 = o.sha256;
  return l;
}

// The archive itself is bad (not the drive, not a cancel): another copy may be good.
bool badArchive(Trouble::Kind k) {
  return k == Trouble::notZip || k == Trouble::damaged || k == Trouble::noTop || k == Trouble::mismatch;
}

// Unpacks the cache's copy when there is one. done: dest holds it, or e says why it could
// not be; otherwise the archive is to be downloaded (a bad copy is removed first).
bool fromCache(const std::string& cache, const std::string& key, const std::string& repo, const std::string& dest,
               const FetchOptions& o, Trouble& why, Error& e) {
  std::string hit = cacheFind(cache, key);
  if (hit.empty()) return false;
  why = {};
  why.host = "the cache";
  e = unzip(hit, dest, limitsOf(o, why));
  if (!e) {
    if (o.onNote) o.onNote(repo + ": from the cache\n");
    return true;
  }
  if (why.kind == Trouble::cancelled || !badArchive(why.kind)) return true;
  if (o.onNote) o.onNote(e.message() + "\nThe cached archive of " + repo + " is damaged; downloading it again.\n");
  removeFile(hit);
  e = {};
  return false;
}

}  // namespace

Error fetch(const std::string& repo, const std::string& ref, const std::string& dest, const FetchOptions& o) {
  if (isDir(joinPath(dest, ".git"))) return {};
  Trouble scratch;
  Trouble& why = o.trouble ? *o.trouble : scratch;
  // Downloads that an installer killed on the way left behind.
  sweepDownloads(plat::tempDir(), "vessora-", ".zip");
  std::string cache = o.cacheDir ? *o.cacheDir : plat::cacheDir();
  std::string key;
  if (!cache.empty() && cacheable(ref, o.sha256)) {
    std::error_code ec;
    std::filesystem::create_directories(pathOf(cache), ec);
    if (isDir(cache)) {
      key = cacheKey(repo, ref, o.sha256);
      sweepDownloads(cache, "part-", ".zip");
      Error e;
      if (fromCache(cache, key, repo, dest, o, why, e)) return e;
    }
  }
  std::vector<std::string> bases{archiveBase()};
  for (auto& m : o.mirrors) {
    std::string b = m;
    while (!b.empty() && b.back() == '/') b.pop_back();
    if (!b.empty()) bases.push_back(b);
  }
  std::string rest = "/" + repo + "/archive/" + ref + ".zip";
  // A download that may be kept is made in the cache's folder: kept by a rename.
  std::string dlDir = key.empty() ? plat::tempDir() : cache;
  std::string dlPrefix = key.empty() ? "vessora-" : "part-";
  Error last;
  for (size_t i = 0; i < bases.size(); i++) {
    const std::string& base = bases[i];
    bool lastHost = i + 1 == bases.size();
    why = {};
    UnzipLimits l = limitsOf(o, why);
    Error e;
    std::string host;
    if (base.starts_with("file://")) {
      // A folder laid out like the host: nothing to download, nothing to remove after.
      std::string path = fileBasePath(base, rest);
      host = "the folder " + fileBasePath(base, "");
      if (!fileExists(path)) {
        why.kind = Trouble::answer;
        why.detail = "404 Not Found";
        e = Error("downloading " + repo + ": " + path + " does not exist");
      } else {
        e = unzip(path, dest, l);
      }
      why.host = host;
    } else {
      std::string url = base + rest;
      host = hostOf(url);
      std::string tmp;
      auto file = downloadFile(dlDir, dlPrefix, ".zip", tmp);
      if (!file) {
        why.kind = file.error().sys() == ENOSPC ? Trouble::space : Trouble::local;
        why.detail = dlDir;
        why.cause = file.error().message();
        return file.error();
      }
      // The download goes on every way out but into the cache: closed first, then removed.
      struct Cleanup {
        File& f;
        std::string path;
        ~Cleanup() {
          (void)f.close();
          removeFile(path);
        }
      } cleanup{*file, tmp};
      why.host = host;
      std::string type;
      e = download(repo, url, *file, o, why, lastHost, type);
      why.host = host;
      if (Error c = e ? Error() : file->close()) {
        why.kind = c.sys() == ENOSPC ? Trouble::space : Trouble::local;
        why.detail = dlDir;
        why.cause = c.message();
        e = c;
      }
      if (!e) {
        e = unzip(tmp, dest, l);
        why.host = host;
        if (why.kind == Trouble::notZip && type.find("html") != std::string::npos) why.detail = "a web page";
      }
      // Only a whole archive that unpacked (and matched its pin) is kept.
      if (!e && !key.empty()) cachePut(cache, tmp, key, o.cacheLimit);
    }
    if (!e) {
      if (o.onNote) o.onNote("From " + host + "\n");
      return {};
    }
    last = e;
    if (why.kind == Trouble::cancelled || !worthAnotherHost(why.kind) || lastHost) return e;
    if (o.onNote) o.onNote(e.message() + "\nTrying the next host.\n");
  }
  return last;
}

}  // namespace vessora
