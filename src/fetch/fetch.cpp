#include "fetch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "cache.h"
#include "download.h"
#include "text/i18n.h"
#include "data/manifest.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora {

std::string archiveBase() {
  std::string b = plat::getEnv("VESSORA_ARCHIVE_BASE");
  if (b.empty()) b = "https://github.com";
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

namespace {

// TRANSLATORS: the months, as a date names them after "on" ("on January 5"): where a
// language declines them there (genitive), that form.
const char* const months[] = {trNoop("January"), trNoop("February"), trNoop("March"),     trNoop("April"),
                              trNoop("May"),     trNoop("June"),     trNoop("July"),      trNoop("August"),
                              trNoop("September"), trNoop("October"), trNoop("November"), trNoop("December")};

// What came instead of an archive, as a sentence goes on: libzip's words made the user's.
std::string notZipWhat(const std::string& detail) {
  if (detail.empty()) return tr("something else");
  if (lower(detail) == "not a zip archive") return tr("something that is not a zip archive");
  return detail;
}

}  // namespace

std::string troubleReason(const Trouble& t, const std::string& repo) {
  auto mb = [](long long b) { return megabytes(static_cast<unsigned long long>(std::max(0LL, b))); };
  switch (t.kind) {
    case Trouble::answer: {
      int code = std::atoi(t.detail.c_str());
      if (code == 404 || code == 403 || code == 410) return trf("{} is not on {}: the revision may be gone.", repo, t.host);
      if (code == 429) {
        if (t.cause.empty()) return trf("{} is limiting downloads; try again later.", t.host);
        if (t.resetMonth < 1 || t.resetMonth > 12) return trf("{} is limiting downloads; try again after {}.", t.host, t.cause);
        // TRANSLATORS: {1} {2} are a month's name (see the months) and its day, {3} the time.
        return trf("{0} is limiting downloads; try again on {1} {2} after {3}.", t.host, tr(months[t.resetMonth - 1]),
                   t.resetDay, t.cause);
      }
      return trf("Could not download {}: {} answered {}. Try again later.", repo, t.host, t.detail);
    }
    case Trouble::notZip:
      return trf("The download of {} is not a zip archive: {} sent {}.", repo, t.host, notZipWhat(t.detail));
    case Trouble::damaged: return trf("The archive of {} is damaged: {}.", repo, t.detail);
    case Trouble::noTop: return trf("The archive of {} has no top folder.", repo);
    case Trouble::mismatch: return trf("The sources of {} from {} are not the ones this installer expects.", repo, t.host);
    case Trouble::space:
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
    case Trouble::local:
      return t.saving ? trf("Could not save the download of {} in {}: {}.", repo, t.detail, t.cause)
                      : trf("Could not unpack {} into {}: {}.", repo, t.detail, t.cause);
    case Trouble::stalled: return trf("Could not download {}: {} stopped answering. Try again later.", repo, t.host);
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

bool worthAnotherHost(Trouble::Kind k) {
  return k == Trouble::connection || k == Trouble::stalled || k == Trouble::answer || k == Trouble::notZip || k == Trouble::damaged ||
         k == Trouble::noTop || k == Trouble::mismatch;
}

UnzipLimits limitsOf(const FetchOptions& o, Trouble& why) {
  UnzipLimits l;
  l.cancel = o.cancel;
  l.onFiles = o.onFiles;
  l.trouble = &why;
  l.sha256 = o.sha256;
  l.keep = o.keep;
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
    if (o.onNote) o.onNote(tr("From the cache") + "\n");
    return true;
  }
  if (why.kind == Trouble::cancelled || !badArchive(why.kind)) return true;
  if (o.onNote) o.onNote(e.message() + "\n" + trf("The cached archive of {} is damaged; downloading it again.", repo) + "\n");
  removeFile(hit);
  e = {};
  return false;
}

// One source's fetch, host after host.
struct Fetching {
  const std::string& repo;
  const std::string& dest;
  const FetchOptions& o;
  Trouble& why;
  std::string cache, key;  // key empty: nothing is kept
  std::chrono::steady_clock::time_point news = std::chrono::steady_clock::now();

  Error fromFolder(const std::string& base, const std::string& rest);
  Error fromUrl(const std::string& url, bool lastHost, bool& unwritten);
};

Error Fetching::fromFolder(const std::string& base, const std::string& rest) {
  // A folder laid out like the host: nothing to download, nothing to remove after.
  std::string path = fileBasePath(base, rest);
  Error e;
  if (!fileExists(path)) {
    why.kind = Trouble::answer;
    why.detail = "404 Not Found";
    e = Error("downloading " + repo + ": " + path + " does not exist");
  } else {
    e = unzip(path, dest, limitsOf(o, why));
  }
  why.host = trf("the folder {}", fileBasePath(base, ""));
  return e;
}

// unwritten: the download itself could not be written; why names its folder.
Error Fetching::fromUrl(const std::string& url, bool lastHost, bool& unwritten) {
  // A download that may be kept is made in the cache's folder: kept by a rename.
  std::string dir = key.empty() ? plat::tempDir() : cache;
  std::string host = hostOf(url);
  unwritten = false;
  auto notWritten = [&](const Error& c) {
    why.kind = c.sys() == ENOSPC ? Trouble::space : Trouble::local;
    why.detail = dir;
    why.cause = c.message();
    why.saving = true;
    unwritten = true;
    return c;
  };
  std::string tmp;
  auto file = downloadFile(dir, key.empty() ? "vessora-" : "part-", ".zip", tmp);
  if (!file) return notWritten(file.error());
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
  Error e = download(repo, url, *file, o, why, lastHost, type, news);
  why.host = host;
  if (e && (why.kind == Trouble::space || why.kind == Trouble::local)) {
    why.detail = dir;
    why.saving = unwritten = true;
    return e;
  }
  if (e) return e;
  if (Error c = file->close()) return notWritten(c);
  e = unzip(tmp, dest, limitsOf(o, why));
  why.host = host;
  if (why.kind == Trouble::notZip && type.find("html") != std::string::npos) why.detail = tr("a web page");
  // Only a whole archive that unpacked (and matched its pin) is kept.
  if (!e && !key.empty()) cachePut(cache, tmp, key, o.cacheLimit);
  return e;
}

}  // namespace

Error fetch(const std::string& repo, const std::string& ref, const std::string& dest, const FetchOptions& o) {
  if (isDir(joinPath(dest, ".git"))) return {};
  Trouble scratch;
  Trouble& why = o.trouble ? *o.trouble : scratch;
  // Downloads that an installer killed on the way left behind.
  sweepDownloads(plat::tempDir(), "vessora-", ".zip");
  Fetching f{repo, dest, o, why};
  f.cache = o.cacheDir ? *o.cacheDir : plat::cacheDir();
  if (!f.cache.empty() && cacheable(ref, o.sha256)) {
    (void)makeFolders(f.cache);  // a cache folder that cannot be made keeps nothing
    if (isDir(f.cache)) {
      f.key = cacheKey(repo, ref, o.sha256);
      sweepDownloads(f.cache, "part-", ".zip");
      Error e;
      if (fromCache(f.cache, f.key, repo, dest, o, why, e)) return e;
    }
  }
  std::vector<std::string> bases{archiveBase()};
  for (auto& m : o.mirrors) {
    std::string b = m;
    while (!b.empty() && b.back() == '/') b.pop_back();
    if (!b.empty()) bases.push_back(b);
  }
  std::string rest = "/" + repo + "/archive/" + ref + ".zip";
  Error last, firstBad;  // firstBad: the first host's archive that was bad, the real cause
  Trouble firstBadWhy;
  for (size_t i = 0; i < bases.size(); i++) {
    const std::string& base = bases[i];
    bool lastHost = i + 1 == bases.size();
    why = {};
    Error e;
    std::string host;
    if (base.starts_with("file://")) {
      e = f.fromFolder(base, rest);
      host = why.host;
    } else {
      std::string url = base + rest;
      host = hostOf(url);
      bool unwritten = false;
      e = f.fromUrl(url, lastHost, unwritten);
      // The cache only saves time: when its folder cannot take the download, the
      // temporary folder does, and nothing is kept.
      if (e && unwritten && !f.key.empty() && why.kind != Trouble::cancelled) {
        if (o.onNote) o.onNote(trf("The cache folder {} cannot take the download ({}); it is not kept.", f.cache, why.cause) + "\n");
        f.key.clear();
        why = {};
        e = f.fromUrl(url, lastHost, unwritten);
      }
    }
    if (!e) {
      if (o.onNote) o.onNote(trf("From {}", host) + "\n");
      return {};
    }
    last = e;
    if (badArchive(why.kind) && !firstBad) {
      firstBad = e;
      firstBadWhy = why;
    }
    if (why.kind == Trouble::cancelled || !worthAnotherHost(why.kind)) return e;
    if (lastHost) break;
    if (std::chrono::steady_clock::now() - f.news >= o.fruitlessLimit) {
      if (o.onNote) o.onNote(e.message() + "\n" + tr("No host has sent anything new for a while; giving up.") + "\n");
      break;
    }
    if (o.onNote) o.onNote(e.message() + "\n" + tr("Trying the next host.") + "\n");
  }
  // A later host that refuses or cannot be reached says less than a bad archive before it.
  if (firstBad) {
    why = firstBadWhy;
    return firstBad;
  }
  return last;
}

}  // namespace vessora
