#include "saves/backup.h"

#include <re2/re2.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/keep.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace vessora {

namespace fs = std::filesystem;

namespace {

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string native(std::string rel) {
  if constexpr (windows)
    for (auto& c : rel)
      if (c == '/') c = '\\';
  return rel;
}

std::time_t mtimeOf(const std::string& path) {
  std::error_code ec;
  auto t = fs::last_write_time(pathOf(path), ec);
  if (ec) return 0;
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
}

// Formats whose data is compressed already: deflating them again costs time and saves nothing.
bool packed(const std::string& rel) {
  static const char* const exts[] = {".zip", ".gz", ".xz", ".bz2", ".zst", ".7z", ".rar", ".png", ".jpg", ".jpeg",
                                     ".webp", ".ogg", ".mp3", ".mp4", ".webm", ".flac", ".opus", ".lz4", ".pk3"};
  std::string e = lower(extOf(rel));
  return std::any_of(std::begin(exts), std::end(exts), [&](const char* x) { return e == x; });
}

// One kept file as libzip reads it while it writes the archive: opened only then, one at
// a time, through a handle that refuses a link, and read in libzip's own buffer.
struct FileSource {
  std::string path;
  std::time_t mtime = 0;
  unsigned long long size = 0;
  File f;
  zip_error_t err;
};

zip_int64_t readSource(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSource*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      auto f = File::openRead(s->path);
      if (!f) {
        zip_error_set(&s->err, ZIP_ER_OPEN, f.error().sys());
        return -1;
      }
      s->f = std::move(*f);
      return 0;
    }
    case ZIP_SOURCE_READ: {
      auto n = s->f.read(static_cast<char*>(data), static_cast<size_t>(len));
      if (!n) {
        zip_error_set(&s->err, ZIP_ER_READ, n.error().sys());
        return -1;
      }
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE: (void)s->f.close(); return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->mtime = s->mtime;
      st->valid |= ZIP_STAT_MTIME;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->err, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->err);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&s->err, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

void walk(const std::string& dir, const std::string& rel, const std::vector<std::string>& keep,
          std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(pathOf(rel.empty() ? dir : joinPath(dir, native(rel))), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = utf8Of(it->path().filename());
    std::string r = rel.empty() ? name : rel + "/" + name;
    PathFacts f = factsAt(joinPath(dir, native(r)));
    if (f.kind == PathFacts::file && keptPath(keep, r)) out.push_back(r);
    else if (f.kind == PathFacts::folder && mayHoldKept(keep, r)) walk(dir, r, keep, out);
  }
}

// "<name>-20250314-180205.zip", "-2" before ".zip" for a second one in that second.
std::string stampOf(std::time_t t) {
  std::tm lt = localTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &lt);
  return buf;
}

// The time and the number of a second one in that second, from a name backUp gave; false
// for any other file.
bool parseName(const std::string& file, std::time_t& t, int& n) {
  static const RE2 re(R"(^.+-(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)(?:-(\d{1,4}))?\.zip$)");
  std::tm tm{};
  std::string more;
  if (!RE2::FullMatch(file, re, &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &more))
    return false;
  n = more.empty() ? 1 : std::stoi(more);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  t = std::mktime(&tm);
  return true;
}

struct Named {
  std::string path;
  std::time_t time;
  int n;
};

// Our backups in folder (the port's own), newest first.
std::vector<Named> ours(const std::string& folder) {
  std::vector<Named> r;
  std::error_code ec;
  fs::directory_iterator it(pathOf(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = utf8Of(it->path().filename());
    Named x{joinPath(folder, file), 0, 0};
    if (!file.starts_with(".") && parseName(file, x.time, x.n) && factsAt(x.path).kind == PathFacts::file) r.push_back(x);
  }
  std::sort(r.begin(), r.end(), [](const Named& a, const Named& b) { return a.time != b.time ? a.time > b.time : a.n > b.n; });
  return r;
}

std::string zipError(zip_t* z) { return zip_strerror(z); }

}  // namespace

std::string backupWhen(std::time_t t) {
  std::tm lt = localTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &lt);
  return buf;
}

std::string backupFolder(const std::string& name) {
  std::string d = plat::dataDir();
  return d.empty() ? "" : joinPath(d, name, "backups");
}

std::vector<std::string> keptFiles(const std::string& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> r;
  if (keep.empty() || factsAt(dir).kind != PathFacts::folder) return r;
  walk(dir, "", keep, r);
  std::sort(r.begin(), r.end());
  return r;
}

Result<Saved> backUp(const std::string& dir, const std::vector<std::string>& keep, const std::string& folder,
                     const std::string& name, std::time_t now, size_t limit, const std::string& spare) {
  Saved s;
  auto files = keptFiles(dir, keep);
  if (files.empty()) return s;
  if (folder.empty()) return fail("this system names no folder for the installer's data");
  if (Error e = makeFolders(folder)) return fail(e);
  std::string tmp;
  auto made = File::temp(folder, "." + name + "-", ".partial", tmp);
  if (!made) return fail(made.error());
  (void)made->close();
  struct Gone {
    std::string p;
    bool keep = false;
    ~Gone() {
      if (!keep) removeFile(p);
    }
  } gone{tmp};
  int err = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    Error e("writing " + tmp + ": " + zip_error_strerror(&ze), zip_error_code_system(&ze));
    zip_error_fini(&ze);
    return fail(e);
  }
  for (auto& rel : files) {
    auto* fsrc = new FileSource{joinPath(dir, native(rel)), 0, 0, File(), {}};
    zip_error_init(&fsrc->err);
    fsrc->mtime = mtimeOf(fsrc->path);
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_function_create(readSource, fsrc, &ze);
    zip_error_fini(&ze);
    if (!src) {
      zip_error_fini(&fsrc->err);
      delete fsrc;
      return fail("writing " + tmp + ": out of memory");
    }
    zip_int64_t idx = zip_file_add(z.get(), rel.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      zip_source_free(src);
      return fail("writing " + tmp + ": " + zipError(z.get()));
    }
    // libzip's own default level is the slowest; zip's is 6, as fast and nearly as small.
    zip_set_file_compression(z.get(), static_cast<zip_uint64_t>(idx), packed(rel) ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             packed(rel) ? 0 : 6);
  }
  // libzip writes the whole archive here, reading each file as it goes.
  if (zip_close(z.get()) != 0) {
    zip_error_t* ze = zip_get_error(z.get());
    return fail(Error("writing " + tmp + ": " + zipError(z.get()), zip_error_code_system(ze)));
  }
  (void)z.release();
  // A second one in the same second gets the next number; the rename never replaces one.
  std::string base = joinPath(folder, name + "-" + stampOf(now));
  std::string final = base + ".zip";
  for (int n = 2; factsAt(final).kind != PathFacts::none; n++) final = base + "-" + std::to_string(n) + ".zip";
  if (Error e = replaceFile(tmp, final)) return fail(e);
  gone.keep = true;
  s.zip = final;
  s.files = files.size();
  // The new one and the spared one first, then the newest of the rest while room is left.
  auto all = ours(folder);
  size_t kept = 1 + std::count_if(all.begin(), all.end(), [&](const Named& b) { return b.path != final && b.path == spare; });
  for (auto& b : all) {
    if (b.path == final || b.path == spare) continue;
    if (kept < limit) kept++;
    else removeFile(b.path);
  }
  return s;
}

std::vector<Backup> listBackups(const std::string& folder) {
  std::vector<Backup> r;
  for (auto& n : ours(folder)) {
    Backup b{n.path, n.time, 0, factsAt(n.path).size};
    int err = 0;
    std::unique_ptr<zip_t, ZipDiscard> z(zip_open(n.path.c_str(), ZIP_RDONLY, &err));
    if (z) {
      zip_int64_t all = zip_get_num_entries(z.get(), 0);
      for (zip_int64_t i = 0; i < all; i++) {
        const char* nm = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
        if (nm && *nm && nm[std::strlen(nm) - 1] != '/') b.files++;
      }
    }
    r.push_back(b);
  }
  return r;
}

Result<size_t> restoreBackup(const std::string& zipPath, const std::string& dir, const std::vector<std::string>& keep) {
  int err = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(zipPath.c_str(), ZIP_RDONLY, &err));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    Error e("reading " + zipPath + ": " + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return fail(e);
  }
  if (factsAt(dir).kind != PathFacts::folder) return fail(dir + " is not a folder");
  size_t done = 0;
  std::vector<char> buf(1 << 16);
  zip_int64_t all = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < all; i++) {
    auto idx = static_cast<zip_uint64_t>(i);
    const char* nm = zip_get_name(z.get(), idx, ZIP_FL_ENC_GUESS);
    if (!nm) continue;
    std::string rel = nm;
    if (rel.empty() || rel.back() == '/' || !keptPath(keep, rel)) continue;
    // Plain names only: nothing absolute, no "..", no control character, no drive.
    bool plain = rel.find(':') == std::string::npos && rel.find('\\') == std::string::npos;
    std::vector<std::string> parts;
    for (size_t at = 0; plain;) {
      size_t next = rel.find('/', at);
      std::string part = rel.substr(at, next == std::string::npos ? std::string::npos : next - at);
      if (part.empty() || part == "." || part == ".." ||
          std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        plain = false;
      parts.push_back(part);
      if (next == std::string::npos) break;
      at = next + 1;
    }
    if (!plain) continue;
    // Each folder on the way a plain one (made when missing), never a link.
    std::string at = dir;
    bool blocked = false;
    for (size_t k = 0; k + 1 < parts.size() && !blocked; k++) {
      at = joinPath(at, parts[k]);
      auto kind = factsAt(at).kind;
      if (kind == PathFacts::none) {
        if (Error e = makeDir(at)) return fail(e);
      } else if (kind != PathFacts::folder) {
        blocked = true;
      }
    }
    std::string target = joinPath(at, parts.back());
    auto kind = factsAt(target).kind;
    if (blocked || (kind != PathFacts::none && kind != PathFacts::file)) continue;
    std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(z.get(), idx, 0));
    if (!f) return fail("reading " + zipPath + ": " + zipError(z.get()));
    std::string tmp;
    auto out = File::temp(at, ".vessora-restore-", ".tmp", tmp);
    if (!out) return fail(out.error());
    Error e;
    for (;;) {
      zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
      if (n < 0) {
        e = Error("reading " + zipPath + ": " + zip_error_strerror(zip_file_get_error(f.get())));
        break;
      }
      if (n == 0) break;
      if ((e = out->write(std::string_view(buf.data(), static_cast<size_t>(n))))) break;
    }
    if (Error c = out->close(); !e) e = c;
    zip_stat_t st;
    zip_stat_init(&st);
    if (!e && zip_stat_index(z.get(), idx, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME)) {
      std::error_code ec;
      fs::last_write_time(pathOf(tmp), std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(st.mtime)), ec);
    }
    if (!e) e = replaceFile(tmp, target);
    if (e) {
      removeFile(tmp);
      return fail(e);
    }
    done++;
  }
  return done;
}

}  // namespace vessora
