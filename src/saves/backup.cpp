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
#include "core/scope.h"
#include "core/winnames.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "text/i18n.h"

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
  const std::atomic<bool>* cancel = nullptr;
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
      if (s->cancel && s->cancel->load()) {
        zip_error_set(&s->err, ZIP_ER_CANCELLED, 0);
        return -1;
      }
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
          std::vector<std::string>& out, const std::atomic<bool>* cancel) {
  std::error_code ec;
  fs::directory_iterator it(pathOf(rel.empty() ? dir : joinPath(dir, native(rel))), ec), end;
  for (; !ec && it != end && !(cancel && cancel->load()); it.increment(ec)) {
    std::string name = utf8Of(it->path().filename());
    std::string r = rel.empty() ? name : rel + "/" + name;
    PathFacts f = factsAt(joinPath(dir, native(r)));
    if (f.kind == PathFacts::file && keptPath(keep, r)) out.push_back(r);
    else if (f.kind == PathFacts::folder && mayHoldKept(keep, r)) walk(dir, r, keep, out, cancel);
  }
}

// "<name>-20250314-180205.zip", "-2" before ".zip" for a second one in that second.
std::string stampOf(std::time_t t) {
  std::tm lt = localTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &lt);
  return buf;
}

// The time and the number of a second one in that second, from a name backUp gave the
// port called name; false for any other file.
bool parseName(const std::string& file, const std::string& name, std::time_t& t, int& n) {
  static const RE2 re(R"(^(\d{4})(\d\d)(\d\d)-(\d\d)(\d\d)(\d\d)(?:-(\d{1,4}))?\.zip$)");
  if (!file.starts_with(name + "-")) return false;
  std::tm tm{};
  std::string more;
  if (!RE2::FullMatch(file.substr(name.size() + 1), re, &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                      &tm.tm_sec, &more))
    return false;
  n = more.empty() ? 1 : std::stoi(more);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  t = std::mktime(&tm);
  return true;
}

// The archive comment that marks a zip as the port's backup: a zip of the player's own
// that happens to carry a backup's name is never taken for one.
std::string markOf(const std::string& name) { return "vessora-backup 1 " + name; }

std::unique_ptr<zip_t, ZipDiscard> openZip(const std::string& path, int& err) {
  return std::unique_ptr<zip_t, ZipDiscard>(zip_open(path.c_str(), ZIP_RDONLY, &err));
}

// The zip's archive comment, as stored.
std::string commentOf(zip_t* z) {
  int len = 0;
  const char* c = zip_get_archive_comment(z, &len, ZIP_FL_ENC_RAW);
  return c ? std::string(c, static_cast<size_t>(len)) : std::string();
}

struct Named {
  std::string path;
  std::time_t time;
  int n;
  bool marked = false;
  size_t files = 0;
};

// The port's backups in folder, newest first.
std::vector<Named> ours(const std::string& folder, const std::string& name) {
  std::vector<Named> r;
  std::error_code ec;
  fs::directory_iterator it(pathOf(folder), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string file = utf8Of(it->path().filename());
    Named x{joinPath(folder, file), 0, 0};
    if (!parseName(file, name, x.time, x.n) || factsAt(x.path).kind != PathFacts::file) continue;
    int err = 0;
    if (auto z = openZip(x.path, err)) {
      // Unmarked: made before backups were marked (listed, never pruned); another mark:
      // not this port's.
      std::string c = commentOf(z.get());
      if (!c.empty() && c != markOf(name)) continue;
      x.marked = !c.empty();
      zip_int64_t all = zip_get_num_entries(z.get(), 0);
      for (zip_int64_t i = 0; i < all; i++) {
        const char* nm = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (nm && *nm && nm[std::strlen(nm) - 1] != '/') x.files++;
      }
    }
    r.push_back(x);
  }
  std::sort(r.begin(), r.end(), [](const Named& a, const Named& b) { return a.time != b.time ? a.time > b.time : a.n > b.n; });
  return r;
}

// The permission bits a file is saved with (on Windows, none: it has no such modes).
unsigned modeOf(const std::string& path) {
  if constexpr (windows) return 0;
  std::error_code ec;
  auto st = fs::symlink_status(pathOf(path), ec);
  return ec ? 0644u : static_cast<unsigned>(st.permissions()) & 0777u;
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
  walk(dir, "", keep, r, nullptr);
  std::sort(r.begin(), r.end());
  return r;
}

namespace {

// Each kept file into z, named by its path as it is (libzip flags a UTF-8 name as such
// and stores any other as its bytes, which a restore on this system gives back), with its
// permission bits in the external attributes, as zip and unzip keep them.
Error addFiles(zip_t* z, const std::string& dir, const std::vector<std::string>& files, const std::string& tmp,
               const std::atomic<bool>* cancel) {
  for (auto& rel : files) {
    auto* fsrc = new FileSource{joinPath(dir, native(rel)), 0, cancel, File(), {}};
    zip_error_init(&fsrc->err);
    fsrc->mtime = mtimeOf(fsrc->path);
    unsigned mode = modeOf(fsrc->path);
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_function_create(readSource, fsrc, &ze);
    zip_error_fini(&ze);
    if (!src) {
      zip_error_fini(&fsrc->err);
      delete fsrc;
      return Error("writing " + tmp + ": out of memory");
    }
    zip_int64_t idx = zip_file_add(z, rel.c_str(), src, ZIP_FL_ENC_GUESS);
    if (idx < 0) {
      zip_source_free(src);
      return Error("writing " + tmp + ": " + printable(rel) + ": " + zipError(z));
    }
    auto at = static_cast<zip_uint64_t>(idx);
    if (!windows) zip_file_set_external_attributes(z, at, 0, ZIP_OPSYS_UNIX, (0100000u | mode) << 16);
    // libzip's own default level is the slowest; zip's is 6, as fast and nearly as small.
    zip_set_file_compression(z, at, packed(rel) ? ZIP_CM_STORE : ZIP_CM_DEFLATE, packed(rel) ? 0 : 6);
  }
  return {};
}

}  // namespace

Result<Saved> backUp(const std::string& dir, const std::vector<std::string>& keep, const std::string& folder,
                     const std::string& name, std::time_t now, size_t limit, const std::string& spare,
                     const std::atomic<bool>* cancel) {
  Saved s;
  std::vector<std::string> files;
  if (!keep.empty() && factsAt(dir).kind == PathFacts::folder) walk(dir, "", keep, files, cancel);
  std::sort(files.begin(), files.end());
  if (cancel && *cancel) return fail("the backup was cancelled");
  if (files.empty()) return s;
  if (folder.empty()) return fail("this system names no folder for the installer's data");
  if (Error e = makeFolders(folder)) return fail(e);
  std::string tmp;
  auto made = File::temp(folder, "." + name + "-", ".partial", tmp);
  if (!made) return fail(made.error());
  (void)made->close();
  auto gone = scopeGuard([&] { removeFile(tmp); });
  int err = 0;
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    Error e("writing " + tmp + ": " + zip_error_strerror(&ze), zip_error_code_system(&ze));
    zip_error_fini(&ze);
    return fail(e);
  }
  if (Error e = addFiles(z.get(), dir, files, tmp, cancel)) return fail(e);
  std::string mark = markOf(name);
  zip_set_archive_comment(z.get(), mark.c_str(), static_cast<zip_uint16_t>(mark.size()));
  // libzip writes the whole archive here, reading each file as it goes.
  if (zip_close(z.get()) != 0) {
    if (cancel && *cancel) return fail("the backup was cancelled");
    zip_error_t* ze = zip_get_error(z.get());
    return fail(Error("writing " + tmp + ": " + zipError(z.get()), zip_error_code_system(ze)));
  }
  (void)z.release();
  // A second one in the same second gets the next number; the rename never replaces one.
  std::string base = joinPath(folder, name + "-" + stampOf(now));
  std::string final = base + ".zip";
  for (int n = 2; factsAt(final).kind != PathFacts::none; n++) final = base + "-" + std::to_string(n) + ".zip";
  if (Error e = replaceFile(tmp, final)) return fail(e);
  gone.disarm();
  s.zip = final;
  s.files = files.size();
  // The new one and the spared one first, then the newest of the rest while room is left;
  // only what this installer marked as the port's is ever removed.
  auto all = ours(folder, name);
  size_t kept = 1 + std::count_if(all.begin(), all.end(), [&](const Named& b) { return b.path != final && b.path == spare; });
  for (auto& b : all) {
    if (b.path == final || b.path == spare || !b.marked) continue;
    if (kept < limit) kept++;
    else removeFile(b.path);
  }
  return s;
}

std::vector<Backup> listBackups(const std::string& folder, const std::string& name) {
  std::vector<Backup> r;
  for (auto& n : ours(folder, name)) r.push_back(Backup{n.path, n.time, n.files, factsAt(n.path).size});
  return r;
}

namespace {

// The elements of a stored name, when this system can hold it as a path inside the target
// folder: nothing absolute, no "." or "..", and on Windows nothing its file systems refuse.
// On other systems every other byte is a name's own (a ':' or '\' included), as they were
// when the backup was made here.
bool plainElements(const std::string& rel, std::vector<std::string>& parts) {
  if (windows && (!windowsPlainPath(rel) || rel.find_first_of("\\<>\"|?*") != std::string::npos)) return false;
  for (const auto& part : splitAt(rel, "/")) {
    if (part.empty() || part == "." || part == "..") return false;
    if (windows && std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      return false;
    parts.push_back(part);
  }
  return !parts.empty();
}

// The folder that holds a restored file, every folder on the way a plain one (made when
// missing), never a link; empty when something else stands in the way.
Result<std::string> folderFor(const std::string& dir, const std::vector<std::string>& parts) {
  std::string at = dir;
  for (size_t k = 0; k + 1 < parts.size(); k++) {
    at = joinPath(at, parts[k]);
    auto kind = factsAt(at).kind;
    if (kind == PathFacts::none) {
      if (Error e = makeDir(at)) return fail(e);
    } else if (kind != PathFacts::folder) {
      return std::string();
    }
  }
  return at;
}

// One entry written whole beside target and renamed into it.
Error restoreOne(zip_t* z, zip_uint64_t idx, const std::string& zipPath, const std::string& at,
                 const std::string& target, unsigned mode, std::vector<char>& buf) {
  std::unique_ptr<zip_file_t, ZipFileClose> f(zip_fopen_index(z, idx, 0));
  if (!f) return Error("reading " + zipPath + ": " + zipError(z));
  std::string tmp;
  auto out = File::temp(at, ".vessora-restore-", ".tmp", tmp);
  if (!out) return out.error();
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
  if (!e) e = out->setMode(mode);
  if (Error c = out->close(); !e) e = c;
  zip_stat_t st;
  zip_stat_init(&st);
  if (!e && zip_stat_index(z, idx, 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME)) {
    std::error_code ec;
    fs::last_write_time(pathOf(tmp), std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(st.mtime)), ec);
  }
  if (!e) e = replaceFile(tmp, target);
  if (e) removeFile(tmp);
  return e;
}

// The mode to give a restored file: the one it was saved with, from a backup that says so;
// else the mode of the file it replaces, or a plain file's.
unsigned restoredMode(zip_t* z, zip_uint64_t idx, bool ours, const std::string& target) {
  zip_uint8_t sys = 0;
  zip_uint32_t attr = 0;
  if (ours && zip_file_get_external_attributes(z, idx, 0, &sys, &attr) == 0 && sys == ZIP_OPSYS_UNIX &&
      ((attr >> 16) & 0170000) == 0100000)
    return (attr >> 16) & 0777;
  std::error_code ec;
  auto st = fs::symlink_status(pathOf(target), ec);
  return !ec && fs::is_regular_file(st) ? static_cast<unsigned>(st.permissions()) & 0777u : 0644u;
}

}  // namespace

Result<Restored> restoreBackup(const std::string& zipPath, const std::string& dir, const std::vector<std::string>& keep) {
  int err = 0;
  auto z = openZip(zipPath, err);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    Error e("reading " + zipPath + ": " + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return fail(e);
  }
  if (factsAt(dir).kind != PathFacts::folder) return fail(dir + " is not a folder");
  // A marked backup's names are the bytes they were on the disk; one made before the mark
  // was a UTF-8 name or nothing.
  bool mine = commentOf(z.get()).starts_with(markOf(""));
  Restored r;
  std::vector<char> buf(1 << 16);
  zip_int64_t all = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < all; i++) {
    auto idx = static_cast<zip_uint64_t>(i);
    const char* nm = zip_get_name(z.get(), idx, mine ? ZIP_FL_ENC_RAW : ZIP_FL_ENC_GUESS);
    if (!nm) continue;
    std::string rel = nm;
    if (rel.empty() || rel.back() == '/') continue;
    std::vector<std::string> parts;
    if (!keptPath(keep, rel) || !plainElements(rel, parts)) {
      r.skipped.push_back(rel);
      continue;
    }
    auto at = folderFor(dir, parts);
    if (!at) return fail(at.error());
    std::string target = at->empty() ? "" : joinPath(*at, parts.back());
    auto kind = target.empty() ? PathFacts::other : factsAt(target).kind;
    if (kind != PathFacts::none && kind != PathFacts::file) {
      r.skipped.push_back(rel);
      continue;
    }
    if (Error e = restoreOne(z.get(), idx, zipPath, *at, target, restoredMode(z.get(), idx, mine, target), buf))
      return fail(e);
    r.files++;
  }
  return r;
}

std::string restoredText(const Restored& r, std::time_t when) {
  std::string text = trn("Restored {} file from {}.", "Restored {} files from {}.", r.files, r.files, backupWhen(when));
  if (r.skipped.empty()) return text;
  std::string names;
  size_t shown = std::min<size_t>(r.skipped.size(), 3), more = r.skipped.size() - shown;
  for (size_t i = 0; i < shown; i++) names += (i ? ", " : "") + ("\u201c" + printable(r.skipped[i]) + "\u201d");
  // TRANSLATORS: the first {} is a list of quoted file names, the second a number.
  if (more > 0) names = trn("{} and {} more", "{} and {} more", more, names, more);
  return text + " " + trf("Not restored: {}.", names);
}

}  // namespace vessora
