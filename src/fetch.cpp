#include "fetch.h"

#include <curl/curl.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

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

}  // namespace

Error fetch(const std::string& repo, const std::string& ref, const std::string& dest, const FetchOptions& o) {
  if (isDir(joinPath(dest, ".git"))) return {};
  Curl c = newCurl();
  if (!c) return Error("downloading " + repo + ": cannot make an HTTP client");
  std::string url = archiveBase() + "/" + repo + "/archive/" + ref + ".zip";

  std::string tmp;
  auto file = File::temp(plat::tempDir(), "vessora-", ".zip", tmp);
  if (!file) return file.error();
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

  if (t.notOK || (rc == CURLE_OK && code != 200)) return Error("downloading " + repo + ": " + statusLine(t, code));
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Error::wrap("downloading " + repo + ": ", Error("cancelled"));
  if (t.tooLarge)
    return Error::wrap("downloading " + repo + ": ",
                       Error("the answer grew past " + megabytes(o.maxBytes) + ", more than any source archive"));
  if (t.writeError) return Error::wrap("downloading " + repo + ": ", t.writeError);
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
  return unzip(tmp, dest, l);
}

namespace {

Error makeDirs(const std::string& p) {
  std::error_code ec;
  std::filesystem::create_directories(pathOf(p), ec);
  if (ec && !isDir(p)) return Error("mkdir " + p + ": " + ec.message());
  return {};
}

bool stopped(const std::atomic<bool>* c) { return c && c->load(); }

Error extract(zip_t* z, zip_uint64_t idx, const std::string& p, unsigned mode, const std::atomic<bool>* cancel) {
  std::unique_ptr<zip_file_t, ZipFileDel> f(zip_fopen_index(z, idx, 0));
  if (!f) return Error(std::string("zip: ") + zip_error_strerror(zip_get_error(z)));
  auto out = File::create(p, mode);
  if (!out) return out.error();
  std::vector<char> buf(1 << 16);
  for (;;) {
    if (stopped(cancel)) return Error("cancelled");
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) return Error(std::string("zip: ") + zip_error_strerror(zip_file_get_error(f.get())));
    if (n == 0) break;
    if (Error e = out->write(std::string_view(buf.data(), static_cast<size_t>(n)))) return e;
  }
  if (Error e = out->close()) return e;
  return setMode(p, mode);
}

bool isLink(const std::string& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(pathOf(p), ec);
  return !ec && std::filesystem::is_symlink(st);
}

// A link in one of the folders between root and target (both cleaned, target inside root).
bool linkAmongFolders(const std::string& root, const std::string& target) {
  for (size_t at = root.size() + 1; (at = target.find(sep, at)) != std::string::npos; at++)
    if (isLink(target.substr(0, at))) return true;
  return false;
}

// Free bytes on the drive where p is (or would be) made; -1 when that cannot be told.
long long driveFree(const std::string& p) {
  std::string d = p;
  for (;;) {
    std::error_code ec;
    auto sp = std::filesystem::space(pathOf(d), ec);
    if (!ec) return static_cast<long long>(sp.available);
    std::string up = dirName(d);
    if (up == d) return -1;
    d = up;
  }
}

struct Entry {
  zip_uint64_t index;
  std::string name, target;
  unsigned mode;
  bool folder, link, outside;
};

}  // namespace

Error unzip(const std::string& zipPath, const std::string& dest, const UnzipLimits& l) {
  int err = 0;
  std::unique_ptr<zip_t, ZipDel> z(zip_open(zipPath.c_str(), ZIP_RDONLY, &err));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string m = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return Error("zip: " + m);
  }
  std::string root = cleanPath(dest);
  std::string prefix = root + sep;
  zip_int64_t n = zip_get_num_entries(z.get(), 0);
  if (n < 0 || static_cast<unsigned long long>(n) > l.maxEntries)
    return Error("zip: " + std::to_string(n) + " entries, more than a source archive holds");
  // Sizes are checked before anything is written; a path outside the folder stops the
  // unpacking where it stands in the archive, entries before it kept.
  std::vector<Entry> entries;
  unsigned long long total = 0;
  for (zip_int64_t i = 0; i < n; i++) {
    auto idx = static_cast<zip_uint64_t>(i);
    const char* nm = zip_get_name(z.get(), idx, ZIP_FL_ENC_GUESS);
    if (!nm) continue;
    std::string name = nm;
    auto slash = name.find('/');
    if (slash == std::string::npos || slash + 1 == name.size()) continue;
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
    if (!folder && !link) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(z.get(), idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
        unsigned long long packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        if (st.size > (1ull << 20) && st.size / std::max<unsigned long long>(packed, 1) > l.maxRatio)
          return Error(name + ": unpacks to " + megabytes(st.size) + " from " + std::to_string(packed) +
                       " bytes, which no source file does");
        total += st.size;
      }
    }
    entries.push_back({idx, name, target, mode, folder, link, !inside});
  }
  long long free = l.freeSpace ? l.freeSpace(root) : driveFree(root);
  if (free >= 0 && total + l.margin > static_cast<unsigned long long>(free))
    return Error("unpacking needs " + megabytes(total) + " and keeping " + megabytes(l.margin) + " free, but only " +
                 megabytes(static_cast<unsigned long long>(free)) + " are free where " + root + " is");

  size_t files = 0, done = 0;
  for (auto& e : entries) files += !e.folder && !e.link && !e.outside;
  if (l.onFiles) l.onFiles(0, files);
  for (auto& e : entries) {
    if (stopped(l.cancel)) return Error("cancelled");
    if (e.outside) return Error(e.name + ": a path outside the folder");
    if (e.link) continue;  // links in an archive are never made
    // Nothing is written through a link: not one among the entry's folders...
    if (linkAmongFolders(root, e.target)) return Error(e.name + ": a path outside the folder");
    // ...and one at the entry's own name is replaced.
    if (isLink(e.target)) removeFile(e.target);
    if (e.folder) {
      if (Error err2 = makeDirs(e.target)) return err2;
      continue;
    }
    if (Error err2 = makeDirs(dirName(e.target))) return err2;
    if (Error err2 = extract(z.get(), e.index, e.target, 0644 | (e.mode & 0111), l.cancel)) return err2;
    if (l.onFiles) l.onFiles(++done, files);
  }
  return {};
}

}  // namespace vessora
