/*
 * Gets a repository's source archive and unpacks it into a folder, from the cache when it holds a
 * good copy, otherwise from the first host that delivers one. fetch tries the main base and then
 * the mirrors in order; a Trouble record, cleared before each try, carries what went wrong. Its
 * kind decides whether the next host is worth asking, and troubleReason turns such a record into
 * text for the user. A download that unpacks well can then move into the cache.
 */
#include "fetch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "cache.h"
#include "download.h"
#include "i18n.h"
#include "manifest.h"
#include "paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora {

// fetch appends a path that starts with a slash, so trailing ones are dropped here.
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
      // atoi reads only the leading digits: "404 Not Found" gives 404, while text without a number
      // gives 0 and gets the general message.
      int code = std::atoi(t.detail.c_str());
      if (code == 404 || code == 403 || code == 410) return trf("{} is not on {}: the revision may be gone.", repo, t.host);
      if (code == 429)
        return t.cause.empty() ? trf("{} is limiting downloads; try again later.", t.host)
                               : trf("{} is limiting downloads; try again after {}.", t.host, t.cause);
      return trf("Could not download {}: {} answered {}. Try again later.", repo, t.host, t.detail);
    }
    case Trouble::notZip:
      return trf("The download of {} is not a zip archive: {} sent {}.", repo, t.host,
                 t.detail.empty() ? tr("something else") : t.detail);
    case Trouble::damaged: return trf("The archive of {} is damaged: {}.", repo, t.detail);
    case Trouble::noTop: return trf("The archive of {} has no top folder.", repo);
    case Trouble::mismatch: return trf("The sources of {} from {} are not the ones this installer expects.", repo, t.host);
    case Trouble::space:
      // Both sizes have to be non-negative to be quoted; otherwise the message names the drive
      // alone.
      if (t.need >= 0 && t.free >= 0)
        return trf("There is not enough room for {} on the drive of {}: it needs {} and only {} are free.", repo, t.detail,
                   mb(t.need), mb(t.free));
      return trf("The drive of {} is full: free some space, then build again.", t.detail);
    case Trouble::inTheWay:
      return t.folderWanted
                 ? trf("Could not unpack {}: {} is a file where the new sources need a folder. Move or delete it, then build again.",
                       repo, t.detail)
                 : trf("Could not unpack {}: {} is a folder where the new sources need a file. Move or delete it, then build again.",
                       repo, t.detail);
    case Trouble::tooLong:
      return windows ? trf("Could not unpack {}: a path in {} is longer than Windows allows (260 characters; turn on long paths "
                           "or choose a shorter build folder).",
                           repo, t.detail)
                     : trf("Could not unpack {}: a path in {} is longer than this system allows (255 characters a name, 4096 "
                           "a path).",
                           repo, t.detail);
    case Trouble::local: return trf("Could not unpack {} into {}: {}.", repo, t.detail, t.cause);
    case Trouble::connection:
    default: return trf("Could not download {}. Check the internet connection and try again.", repo);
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

// These lie with the host or the bytes it sent. A full drive, a file in the way or a cancel would
// stop the next host's copy too, so fetch gives up on those.
bool worthAnotherHost(Trouble::Kind k) {
  return k == Trouble::connection || k == Trouble::answer || k == Trouble::notZip || k == Trouble::damaged ||
         k == Trouble::noTop || k == Trouble::mismatch;
}

// The limits keep a pointer to why, so it has to outlive the unzip call they are passed to.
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
  why.host = tr("the cache");
  e = unzip(hit, dest, limitsOf(o, why));
  if (!e) {
    if (o.onNote) o.onNote(repo + ": from the cache\n");
    return true;
  }
  // True with e set ends the fetch: a cancel or a drive problem would meet a fresh download as
  // well.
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
  // Bound to the caller's record or to a local one, so later writes need no null test.
  Trouble& why = o.trouble ? *o.trouble : scratch;
  // Downloads that an installer killed on the way left behind.
  sweepDownloads(plat::tempDir(), "vessora-", ".zip");
  // An empty name, given by the caller or returned by the platform, turns the cache off.
  std::string cache = o.cacheDir ? *o.cacheDir : plat::cacheDir();
  // Stays empty unless the source is cacheable and the cache folder exists; an empty key later
  // selects the temp folder for the download and skips cachePut.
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
  // For repo "a/b" at ref "v1" this is "/a/b/archive/v1.zip".
  std::string rest = "/" + repo + "/archive/" + ref + ".zip";
  // A download that may be kept is made in the cache's folder: kept by a rename.
  std::string dlDir = key.empty() ? plat::tempDir() : cache;
  std::string dlPrefix = key.empty() ? "vessora-" : "part-";
  Error last;
  for (size_t i = 0; i < bases.size(); i++) {
    const std::string& base = bases[i];
    bool lastHost = i + 1 == bases.size();
    // An earlier host's kind or sizes would otherwise show up in this host's result.
    why = {};
    UnzipLimits l = limitsOf(o, why);
    Error e;
    std::string host;
    if (base.starts_with("file://")) {
      // A folder laid out like the host: nothing to download, nothing to remove after.
      std::string path = fileBasePath(base, rest);
      host = trf("the folder {}", fileBasePath(base, ""));
      if (!fileExists(path)) {
        // Given as a host's own 404, so the next base is tried and troubleReason words it as a
        // missing revision.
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
      // Another host would need the same folder, so failing to create the file ends the fetch.
      if (!file) {
        why.kind = file.error().sys() == ENOSPC ? Trouble::space : Trouble::local;
        why.detail = dlDir;
        why.cause = file.error().message();
        return file.error();
      }
      // The download goes on every way out but into the cache: closed first, then removed.
      struct Cleanup {
        // cleanup is declared after file, so it is destroyed first and this reference is still
        // valid in the destructor.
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
      // Closed before unzip opens the file by its path, and checked because a write error can
      // surface only at close. After a failed download the first error is kept and cleanup does
      // the closing.
      if (Error c = e ? Error() : file->close()) {
        why.kind = c.sys() == ENOSPC ? Trouble::space : Trouble::local;
        why.detail = dlDir;
        why.cause = c.message();
        e = c;
      }
      if (!e) {
        e = unzip(tmp, dest, l);
        why.host = host;
        // A login or error page can come with a success status; a type such as "text/html" lets
        // troubleReason say that a web page was sent.
        if (why.kind == Trouble::notZip && type.find("html") != std::string::npos) why.detail = tr("a web page");
      }
      // Only a whole archive that unpacked (and matched its pin) is kept.
      if (!e && !key.empty()) cachePut(cache, tmp, key, o.cacheLimit);
    }
    if (!e) {
      if (o.onNote) o.onNote(trf("From {}", host) + "\n");
      return {};
    }
    last = e;
    if (why.kind == Trouble::cancelled || !worthAnotherHost(why.kind) || lastHost) return e;
    if (o.onNote) o.onNote(e.message() + "\nTrying the next host.\n");
  }
  return last;
}

}  // namespace vessora
