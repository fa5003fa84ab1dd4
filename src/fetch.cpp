#include "fetch.h"

#include <curl/curl.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "curl.h"
#include "manifest.h"
#include "paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "winnames.h"

namespace vessora {

std::string archiveBase() {
  std::string b = plat::getEnv("VESSORA_ARCHIVE_BASE");
  if (b.empty()) b = "https://github.com";
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

namespace {

struct ZipDel {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDel {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Standard reason phrases, for HTTP/2 answers that carry none.
const char* statusText(long code) {
  switch (code) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string megabytes(unsigned long long b) { return std::to_string((b + (1 << 20) - 1) >> 20) + " MB"; }

struct Transfer {
  File* file = nullptr;
  std::string statusLine;  // of the latest response
  std::string contentType;
  Error writeError;
  bool notOK = false;
  const std::atomic<bool>* cancel = nullptr;
  CURL* c = nullptr;
  unsigned long long received = 0, maxBytes = 0;
  bool tooLarge = false;
  const std::function<void(long long, long long)>* onBytes = nullptr;
};

size_t onHeader(char* p, size_t sz, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::string h(p, sz * n);
  if (h.starts_with("HTTP/")) {
    auto sp = h.find(' ');
    std::string rest = sp == std::string::npos ? "" : trimSpace(h.substr(sp + 1));
    t->statusLine = rest;
    t->contentType.clear();
  } else if (h.size() > 13 && (h.starts_with("Content-Type:") || h.starts_with("content-type:"))) {
    t->contentType = trimSpace(h.substr(13));
  }
  return sz * n;
}

size_t onBody(char* p, size_t sz, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  long code = 0;
  curl_easy_getinfo(t->c, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) {
    t->notOK = true;  // the body of a failed answer is not read
    return 0;
  }
  t->received += sz * n;
  if (t->received > t->maxBytes) {
    t->tooLarge = true;
    return 0;
  }
  if ((t->writeError = t->file->write(std::string_view(p, sz * n)))) return 0;
  return sz * n;
}

int onProgress(void* ud, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  long code = 0;
  curl_easy_getinfo(t->c, CURLINFO_RESPONSE_CODE, &code);
  // Only the archive's own answer counts, not a redirect's body.
  if (t->onBytes && *t->onBytes && code == 200) (*t->onBytes)(now, total > 0 ? total : -1);
  return t->cancel && t->cancel->load() ? 1 : 0;
}

std::string statusLine(const Transfer& t, long code) {
  std::string s = t.statusLine;
  if (s.empty() || s == std::to_string(code)) {
    s = std::to_string(code);
    if (*statusText(code)) s += std::string(" ") + statusText(code);
  }
  return s;
}

std::string hostOf(const std::string& url) {
  auto at = url.find("://");
  std::string rest = at == std::string::npos ? url : url.substr(at + 3);
  return rest.substr(0, rest.find('/'));
}

}  // namespace

std::string troubleReason(const Trouble& t, const std::string& repo) {
  auto mb = [](long long b) { return megabytes(static_cast<unsigned long long>(std::max(0LL, b))); };
  switch (t.kind) {
    case Trouble::answer: {
      int code = std::atoi(t.detail.c_str());
      if (code == 404 || code == 403 || code == 410) return repo + " is not on " + t.host + ": the revision may be gone.";
      if (code == 429) return t.host + " is limiting downloads; try again later.";
      return "Could not download " + repo + ": " + t.host + " answered " + t.detail + ". Try again later.";
    }
    case Trouble::notZip:
      return "The download of " + repo + " is not a zip archive: " + t.host + " sent " +
             (t.detail.empty() ? "something else" : t.detail) + ".";
    case Trouble::damaged: return "The archive of " + repo + " is damaged: " + t.detail + ".";
    case Trouble::noTop: return "The archive of " + repo + " has no top folder.";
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

Error fetch(const std::string& repo, const std::string& ref, const std::string& dest, const FetchOptions& o) {
  if (isDir(joinPath(dest, ".git"))) return {};
  Trouble scratch;
  Trouble& why = o.trouble ? *o.trouble : scratch;
  why = {};
  Curl c = newCurl();
  if (!c) return Error("downloading " + repo + ": cannot make an HTTP client");
  std::string url = archiveBase() + "/" + repo + "/archive/" + ref + ".zip";
  why.host = hostOf(url);

  std::string tmp;
  auto file = File::temp(plat::tempDir(), "vessora-", ".zip", tmp);
  if (!file) {
    why.kind = file.error().sys() == ENOSPC ? Trouble::space : Trouble::local;
    why.detail = plat::tempDir();
    why.cause = file.error().message();
    return file.error();
  }
  // The temporary file goes on every way out: closed first, then removed.
  struct Cleanup {
    File& f;
    std::string path;
    ~Cleanup() {
      (void)f.close();
      removeFile(path);
    }
  } cleanup{*file, tmp};
  Transfer t;
  t.file = &*file;

  char errbuf[CURL_ERROR_SIZE] = {0};
  t.c = c.get();
  t.cancel = o.cancel;
  t.maxBytes = o.maxBytes;
  t.onBytes = &o.onBytes;
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // From a secure host, only to secure hosts; a local plain host may redirect either way.
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, startsWith(url, "https://") ? "https" : "http,https");
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, o.stallSeconds);
  curl_easy_setopt(c.get(), CURLOPT_USERAGENT, "vessora-installer");
  CURLcode rc = curl_easy_perform(c.get());
  long code = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);

  if (t.notOK || (rc == CURLE_OK && code != 200)) {
    why.kind = Trouble::answer;
    why.detail = statusLine(t, code);
    return Error("downloading " + repo + ": " + why.detail);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    why.kind = Trouble::cancelled;
    return Error::wrap("downloading " + repo + ": ", Error("cancelled"));
  }
  if (t.tooLarge) {
    why.kind = Trouble::notZip;
    why.detail = "more than " + megabytes(o.maxBytes) + ", more than any source archive";
    return Error::wrap("downloading " + repo + ": ",
                       Error("the answer grew past " + megabytes(o.maxBytes) + ", more than any source archive"));
  }
  if (t.writeError) {
    why.kind = t.writeError.sys() == ENOSPC ? Trouble::space : Trouble::local;
    why.detail = plat::tempDir();
    why.cause = t.writeError.message();
    return Error::wrap("downloading " + repo + ": ", t.writeError);
  }
  why.kind = Trouble::connection;
  if (rc == CURLE_OPERATION_TIMEDOUT && code == 200)
    return Error::wrap("downloading " + repo + ": ",
                       Error("the transfer stalled: less than 1 KB a second for " + std::to_string(o.stallSeconds) +
                             " seconds"));
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    Error cause("GET " + url + ": " + why);
    // Broke off during the copy: the answer had started.
    if (code == 200) return Error::wrap("downloading " + repo + ": ", cause);
    return cause;
  }
  UnzipLimits l;
  l.cancel = o.cancel;
  l.onFiles = o.onFiles;
  l.trouble = &why;
  std::string host = why.host;
  Error e = unzip(tmp, dest, l);
  why.host = host;
  if (why.kind == Trouble::notZip && t.contentType.find("html") != std::string::npos) why.detail = "a web page";
  return e;
}

namespace {

namespace fs = std::filesystem;

Error makeDirs(const std::string& p) {
  std::error_code ec;
  fs::create_directories(pathOf(p), ec);
  if (ec && !isDir(p)) return Error("mkdir " + p + ": " + ec.message(), ec.default_error_condition().value());
  return {};
}

bool stopped(const std::atomic<bool>* c) { return c && c->load(); }

// What stands at p, without following a link; not_found when nothing does.
fs::file_type kindAt(const std::string& p) {
  std::error_code ec;
  return fs::symlink_status(pathOf(p), ec).type();
}

// Neither a folder nor a regular file: a link, a pipe, a socket, a device. Opening a pipe
// or a device for writing can wait forever, and a link would be written through.
bool special(fs::file_type t) {
  return t != fs::file_type::not_found && t != fs::file_type::none && t != fs::file_type::regular &&
         t != fs::file_type::directory && t != fs::file_type::unknown;
}

struct Written {
  Error err;
  bool damaged = false;  // the archive's own fault, not the drive's
};

// Writes one entry; declared: the size its headers give (-1: none). A file that failed
// is removed: a half-written one would pass for whole.
Written extract(zip_t* z, zip_uint64_t idx, const std::string& p, unsigned mode, long long declared,
                const std::string& shown, const std::atomic<bool>* cancel) {
  std::unique_ptr<zip_file_t, ZipFileDel> f(zip_fopen_index(z, idx, 0));
  if (!f) return {Error(shown + ": " + zip_error_strerror(zip_get_error(z))), true};
  auto out = File::create(p, mode);
  if (!out) return {out.error()};
  Written w;
  std::vector<char> buf(1 << 16);
  unsigned long long got = 0;
  for (;;) {
    if (stopped(cancel)) {
      w.err = Error("cancelled");
      break;
    }
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) {
      w = {Error(shown + ": " + zip_error_strerror(zip_file_get_error(f.get()))), true};
      break;
    }
    if (n == 0) break;
    got += static_cast<unsigned long long>(n);
    // The headers' size is what the space check counted: more is a lie that could fill the drive.
    if (declared >= 0 && got > static_cast<unsigned long long>(declared)) {
      w = {Error(shown + " is larger than it says"), true};
      break;
    }
    if ((w.err = out->write(std::string_view(buf.data(), static_cast<size_t>(n))))) break;
  }
  if (Error e = out->close(); !w.err) w.err = e;
  if (!w.err) w.err = setMode(p, mode);
  if (w.err) removeFile(p);
  return w;
}

bool isLink(const std::string& p) { return kindAt(p) == fs::file_type::symlink; }

// A link in one of the folders between root and target (both cleaned, target inside root).
bool linkAmongFolders(const std::string& root, const std::string& target) {
  for (size_t at = root.size() + 1; (at = target.find(sep, at)) != std::string::npos; at++)
    if (isLink(target.substr(0, at))) return true;
  return false;
}

// The first thing between root and target (target included when file) that is not a
// folder: what keeps a folder from being made there. Empty when there is none.
std::string notAFolderOn(const std::string& root, const std::string& target) {
  for (size_t at = root.size() + 1;; at++) {
    size_t next = target.find(sep, at);
    std::string p = next == std::string::npos ? target : target.substr(0, next);
    auto k = kindAt(p);
    if (k != fs::file_type::directory && k != fs::file_type::not_found) return p;
    if (next == std::string::npos) return "";
    at = next;
  }
}

// Free bytes on the drive where p is (or would be) made; -1 when that cannot be told.
long long driveFree(const std::string& p) {
  std::string d = p;
  for (;;) {
    std::error_code ec;
    auto sp = fs::space(pathOf(d), ec);
    if (!ec) return static_cast<long long>(sp.available);
    std::string up = dirName(d);
    if (up == d) return -1;
    d = up;
  }
}

struct Entry {
  zip_uint64_t index;
  std::string name, rest, target;
  unsigned mode;
  long long size;  // declared; -1 when the headers do not say
  bool folder, link, outside;
};

std::string foldCase(std::string s) {
  if constexpr (windows)
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Error unzip(const std::string& zipPath, const std::string& dest, const UnzipLimits& l) {
  Trouble scratch;
  Trouble& why = l.trouble ? *l.trouble : scratch;
  auto trouble = [&](Trouble::Kind k, std::string detail, Error e) {
    why.kind = k;
    why.detail = std::move(detail);
    why.cause = e.message();
    return e;
  };
  std::string root = cleanPath(dest);
  // A failed write is told by its cause: the drive, a path too long, something in the way.
  auto writeFailed = [&](const Entry& e, Error err) {
    int sys = err.sys();
    if (sys == ENOSPC) return trouble(Trouble::space, root, std::move(err));
    if (sys == ENAMETOOLONG) return trouble(Trouble::tooLong, root, std::move(err));
    std::string blocker = notAFolderOn(root, e.folder ? e.target : dirName(e.target));
    if (!blocker.empty()) return trouble(Trouble::inTheWay, blocker, std::move(err));
    if (!e.folder && kindAt(e.target) == fs::file_type::directory) {
      why.folderWanted = false;
      return trouble(Trouble::inTheWay, e.target, std::move(err));
    }
    return trouble(Trouble::local, root, std::move(err));
  };

  int err = 0;
  std::unique_ptr<zip_t, ZipDel> z(zip_open(zipPath.c_str(), ZIP_RDONLY, &err));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string m = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return trouble(err == ZIP_ER_NOZIP ? Trouble::notZip : Trouble::damaged, m, Error("zip: " + m));
  }
  // A root that is a link to nothing cannot be made: say so rather than "file exists".
  if (isLink(root) && !isDir(root))
    return trouble(Trouble::local, root, Error(root + " is a link to a folder that does not exist"));
  std::string prefix = root + sep;
  zip_int64_t n = zip_get_num_entries(z.get(), 0);
  if (n < 0 || static_cast<unsigned long long>(n) > l.maxEntries)
    return trouble(Trouble::damaged, "it holds " + std::to_string(n) + " entries, more than a source archive holds",
                   Error("zip: " + std::to_string(n) + " entries, more than a source archive holds"));
  // Sizes are checked before anything is written; a path outside the folder stops the
  // unpacking where it stands in the archive, entries before it kept.
  std::vector<Entry> entries;
  std::set<std::string> seen;
  std::string top;
  bool oneTop = true;
  unsigned long long total = 0;
  for (zip_int64_t i = 0; i < n; i++) {
    auto idx = static_cast<zip_uint64_t>(i);
    const char* nm = zip_get_name(z.get(), idx, ZIP_FL_ENC_GUESS);
    if (!nm) continue;
    std::string name = nm;
    auto slash = name.find('/');
    if (slash == std::string::npos) continue;  // a file beside the top folder
    if (top.empty()) top = name.substr(0, slash + 1);
    else if (!name.starts_with(top)) oneTop = false;
    if (slash + 1 == name.size()) continue;
    std::string rest = name.substr(slash + 1);
    if constexpr (windows) {
      for (auto& ch : rest)
        if (ch == '/') ch = '\\';
    }
    std::string target = cleanPath(root + sep + rest);
    bool inside = target.starts_with(prefix);
    if constexpr (windows) inside = inside && windowsPlainPath(rest);

    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(z.get(), idx, 0, &opsys, &attr);
    unsigned mode = opsys == ZIP_OPSYS_UNIX ? (attr >> 16) : 0;
    bool folder = name.back() == '/' || (opsys == ZIP_OPSYS_UNIX && (mode & 0170000) == 0040000) ||
                  (opsys == ZIP_OPSYS_DOS && (attr & 0x10));
    bool link = !folder && opsys == ZIP_OPSYS_UNIX && (mode & 0170000) == 0120000;
    long long size = -1;
    if (!folder && !link) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(z.get(), idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        unsigned long long packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        if (st.size > (1ull << 20) && st.size / std::max<unsigned long long>(packed, 1) > l.maxRatio)
          return trouble(Trouble::damaged, rest + " would unpack to " + megabytes(st.size),
                         Error(name + ": unpacks to " + megabytes(st.size) + " from " + std::to_string(packed) +
                               " bytes, which no source file does"));
        total += st.size;
        size = static_cast<long long>(st.size);
      }
    }
    // One path twice: which one would win is up to the order of writing, not the author.
    if (inside && !seen.insert(foldCase(target)).second)
      return trouble(Trouble::damaged, rest + " is in it twice", Error(name + ": in the archive twice"));
    entries.push_back({idx, name, rest, target, mode, size, folder, link, !inside});
  }
  // Without one top folder, stripping the first element would scatter or drop the files.
  if (!oneTop || (top.empty() && n > 0))
    return trouble(Trouble::noTop, "", Error("zip: the archive has no top folder"));
  long long free = l.freeSpace ? l.freeSpace(root) : driveFree(root);
  if (free >= 0 && total + l.margin > static_cast<unsigned long long>(free)) {
    why.need = static_cast<long long>(total + l.margin);
    why.free = free;
    return trouble(Trouble::space, root,
                   Error("unpacking needs " + megabytes(total) + " and keeping " + megabytes(l.margin) +
                         " free, but only " + megabytes(static_cast<unsigned long long>(free)) + " are free where " +
                         root + " is"));
  }

  size_t files = 0, done = 0;
  for (auto& e : entries) files += !e.folder && !e.link && !e.outside;
  if (l.onFiles) l.onFiles(0, files);
  for (auto& e : entries) {
    if (stopped(l.cancel)) return trouble(Trouble::cancelled, "", Error("cancelled"));
    if (e.outside)
      return trouble(Trouble::damaged, e.name + " leads outside its folder", Error(e.name + ": a path outside the folder"));
    if (e.link) continue;  // links in an archive are never made
    // Nothing is written through a link: not one among the entry's folders...
    if (linkAmongFolders(root, e.target))
      return trouble(Trouble::local, root, Error(e.name + ": a path outside the folder"));
    // ...and one at the entry's own name is replaced, as is a pipe or a device there.
    if (special(kindAt(e.target))) {
      std::error_code ec;
      fs::remove(pathOf(e.target), ec);
    }
    if (e.folder) {
      if (Error err2 = makeDirs(e.target)) return writeFailed(e, std::move(err2));
      continue;
    }
    if (Error err2 = makeDirs(dirName(e.target))) return writeFailed(e, std::move(err2));
    Written w = extract(z.get(), e.index, e.target, 0644 | (e.mode & 0111), e.size, e.rest, l.cancel);
    if (w.err) {
      if (stopped(l.cancel)) return trouble(Trouble::cancelled, "", std::move(w.err));
      if (w.damaged) return trouble(Trouble::damaged, w.err.message(), w.err);
      return writeFailed(e, std::move(w.err));
    }
    if (l.onFiles) l.onFiles(++done, files);
  }
  return {};
}

}  // namespace vessora
