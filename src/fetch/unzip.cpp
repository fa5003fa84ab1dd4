#include "fetch/unzip.h"

#include "fetch/fetch.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "download.h"
#include "core/keep.h"
#include "data/manifest.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "sha256.h"
#include "core/winnames.h"

namespace vessora {

namespace {

struct ZipDel {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDel {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

namespace fs = std::filesystem;

Error makeDirs(const std::string& p) { return makeFolders(p); }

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

// The files a tree holds, each by its path, execute bit and content, in path order: the
// same for any zip of that tree, however it was compressed or ordered.
struct TreeHash {
  std::vector<std::string> lines;
  void add(std::string path, unsigned mode, const std::string& contentHash) {
    if constexpr (windows)
      for (auto& ch : path)
        if (ch == '\\') ch = '/';
    lines.push_back(path + '\0' + ((mode & 0111) ? "755 " : "644 ") + contentHash + " " + path + "\n");
  }
  std::string hex() {
    std::sort(lines.begin(), lines.end());
    Sha256 all;
    for (auto& l : lines) all.add(std::string_view(l).substr(l.find('\0') + 1));
    return all.hex();
  }
};


// Hashes what the unpacking reads on a second thread, while the first writes it: checking
// pinned sources then costs little more than unpacking them. The buffers go round between
// the two, so memory stays at a few of them whatever the archive's size.
class TreeHasher {
 public:
  TreeHasher() : thread_([this] { run(); }) {}
  ~TreeHasher() {
    {
      std::lock_guard lk(m_);
      quit_ = true;
    }
    cv_.notify_all();
  }
  TreeHasher(const TreeHasher&) = delete;
  TreeHasher& operator=(const TreeHasher&) = delete;

  // A buffer to read into, once the hasher is done with it.
  std::vector<char>& take() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return !free_.empty(); });
    taken_ = free_.back();
    free_.pop_back();
    return bufs_[taken_];
  }
  // The first n bytes of the buffer last taken belong to the current file; it is being
  // hashed from now on, so it may be read but not changed.
  void data(size_t n) { push({taken_, n, {}, 0}); }
  // The current file is whole: it enters the tree as path.
  void end(std::string path, unsigned mode) { push({none, 0, std::move(path), mode}); }
  // Every file's hash in, the tree's.
  std::string hex() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return queue_.empty() && !busy_; });
    return tree_.hex();
  }

 private:
  static constexpr size_t none = SIZE_MAX;
  struct Item {
    size_t buf;
    size_t n;
    std::string path;
    unsigned mode;
  };
  void push(Item it) {
    {
      std::lock_guard lk(m_);
      queue_.push_back(std::move(it));
    }
    cv_.notify_all();
  }
  void run() {
    Sha256 content;
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return quit_ || !queue_.empty(); });
      if (quit_) return;
      Item it = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lk.unlock();
      if (it.buf != none) {
        content.add(std::string_view(bufs_[it.buf].data(), it.n));
      } else {
        tree_.add(std::move(it.path), it.mode, content.hex());
        content = Sha256();
      }
      lk.lock();
      busy_ = false;
      if (it.buf != none) free_.push_back(it.buf);
      cv_.notify_all();
    }
  }

  std::vector<std::vector<char>> bufs_ = std::vector<std::vector<char>>(4, std::vector<char>(1 << 18));
  std::vector<size_t> free_{0, 1, 2, 3};
  size_t taken_ = none;
  std::deque<Item> queue_;
  bool busy_ = false, quit_ = false;
  TreeHash tree_;  // the hashing thread's until hex()
  std::mutex m_;
  std::condition_variable cv_;
  std::jthread thread_;  // last: joined before the rest goes
};

struct Written {
  Error err;
  bool damaged = false;  // the archive's own fault, not the drive's
};

// Writes one entry; declared: the size its headers give (-1: none). A file that failed
// is removed: a half-written one would pass for whole.
Written extract(zip_t* z, zip_uint64_t idx, const std::string& p, unsigned mode, long long declared,
                const std::string& shown, const std::atomic<bool>* cancel, TreeHasher* hasher = nullptr) {
  std::unique_ptr<zip_file_t, ZipFileDel> f(zip_fopen_index(z, idx, 0));
  if (!f) return {Error(shown + ": " + zip_error_strerror(zip_get_error(z))), true};
  auto out = File::create(p, mode);
  if (!out) return {out.error()};
  Written w;
  std::vector<char> own;
  if (!hasher) own.resize(1 << 16);
  unsigned long long got = 0;
  for (;;) {
    if (stopped(cancel)) {
      w.err = Error("cancelled");
      break;
    }
    std::vector<char>& buf = hasher ? hasher->take() : own;
    zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    // Handed on at once, whatever came: the buffer goes back when it is hashed, and the
    // bytes of an entry that fails are never part of a tree's hash.
    if (hasher) hasher->data(n > 0 ? static_cast<size_t>(n) : 0);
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

enum class Fate { place, beside, skip };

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


// The archive's own files and folders in a source's folder, for the next revision to
// know what it may remove. A first line names the form; "moving" follows while files are
// being moved into place (the list then holds what stood before as well as what comes, so
// that an unpack killed midway orphans nothing); then a line each, relative, '/' between
// elements: "f <size> <mtime> <path>" (the file as it was placed) or "d <path>".
constexpr const char* listName = ".vessora-files";
constexpr const char* stageName = ".vessora-unpack";
constexpr std::string_view listHead = "vessora-files 2", movingMark = "moving";
// The entry limit's worth of long paths; a larger list is not one the installer wrote.
constexpr size_t maxListBytes = 64u << 20;

struct Placed {
  bool folder = false;
  std::vector<std::pair<unsigned long long, long long>> as;  // size and mtime of a file as placed
};
using Listing = std::map<std::string, Placed>;  // path (case folded where the system does) -> how

bool controlIn(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A name as it may be shown: each control character as \xNN.
std::string escapeControls(std::string_view s) {
  std::string r;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) r += {'\\', 'x', "0123456789abcdef"[u >> 4], "0123456789abcdef"[u & 15]};
    else r += c;
  }
  return r;
}

Listing parseListing(std::string_view t) {
  Listing l;
  bool signed_ = false;
  for (size_t at = 0, n = 0; at < t.size(); n++) {
    size_t end = std::min(t.find('\n', at), t.size());
    std::string_view line = t.substr(at, end - at);
    at = end + 1;
    if (n == 0 && line == listHead) {
      signed_ = true;
      continue;
    }
    if (line.size() < 3 || (line[0] != 'f' && line[0] != 'd') || line[1] != ' ') continue;
    std::string_view rest = line.substr(2);
    unsigned long long size = 0;
    long long mtime = 0;
    // A file of the earlier form carries nothing to know it by: it is never removed.
    bool known = false;
    if (line[0] == 'f' && signed_) {
      auto r1 = std::from_chars(rest.data(), rest.data() + rest.size(), size);
      if (r1.ec != std::errc() || r1.ptr == rest.data() + rest.size() || *r1.ptr != ' ') continue;
      const char* e = rest.data() + rest.size();
      auto r2 = std::from_chars(r1.ptr + 1, e, mtime);
      if (r2.ec != std::errc() || r2.ptr == e || *r2.ptr != ' ') continue;
      rest = std::string_view(r2.ptr + 1, static_cast<size_t>(e - r2.ptr - 1));
      known = true;
    }
    std::string rel(rest);
    if constexpr (windows)
      for (auto& ch : rel)
        if (ch == '/') ch = '\\';
    Placed& p = l[foldCase(rel)];
    p.folder = line[0] == 'd';
    if (known) p.as.emplace_back(size, mtime);
  }
  return l;
}

// The list's text: what stood before (while moving) and then what this archive places.
std::string listingText(const Listing& mine, const std::string* before) {
  std::string text(listHead);
  text += '\n';
  if (before) {
    text += movingMark;
    text += '\n';
    // The earlier list's own lines, so that what it names stays known as ours.
    size_t nl = before->find('\n');
    if (before->starts_with(listHead) && nl != std::string::npos) text.append(*before, nl + 1);
  }
  for (auto& [key, p] : mine) {
    std::string rel = key;
    if constexpr (windows)
      for (auto& ch : rel)
        if (ch == '\\') ch = '/';
    if (p.folder) text += "d " + rel + "\n";
    for (auto& [size, mtime] : p.as) text += "f " + std::to_string(size) + " " + std::to_string(mtime) + " " + rel + "\n";
  }
  return text;
}

Error writeListing(const std::string& path, const std::string& text) {
  std::string tmp = path + ".new";
  auto f = File::create(tmp, 0644);
  if (!f) return f.error();
  Error e = f->write(text);
  if (Error c = f->close(); !e) e = c;
  if (!e) e = replaceFile(tmp, path);
  if (e) removeFile(tmp);
  return e;
}

// What stands at rel under root, when rel leads there by plain names only: no empty, "."
// or ".." element, no absolute or drive part, no control character, and no link (nor
// junction) among its folders. Otherwise none: a list that says more is not obeyed.
PathFacts insideFacts(const std::string& root, const std::string& rel) {
  if (rel.empty() || controlIn(rel)) return {};
  if constexpr (windows)
    if (!windowsPlainPath(rel)) return {};
  std::string p = root;
  for (size_t at = 0;;) {
    size_t next = rel.find_first_of(windows ? "\\/" : "/", at);
    std::string_view part = std::string_view(rel).substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (part.empty() || part == "." || part == "..") return {};
    p += sep;
    p += part;
    PathFacts f = factsAt(p);
    if (next == std::string::npos) return f;
    if (f.kind != PathFacts::folder) return {};
    at = next + 1;
  }
}

// Removes what the earlier list names and the new archive does not hold as the same
// kind: a file only while it is the one the archive placed (a file the user or the setup
// changed stays), then folders from the deepest, each only once empty, so that what the
// setup or the user made inside stays. Nothing is reached through a link.
void removeLeftovers(const std::string& root, const Listing& before, const Listing& now,
                     const std::vector<std::string>& keep) {
  std::vector<std::string> folders;
  for (auto& [rel, was] : before) {
    auto it = now.find(rel);
    if (it != now.end() && it->second.folder == was.folder) continue;
    if (keptPath(keep, rel)) continue;  // the player's, whatever the list says
    PathFacts f = insideFacts(root, rel);
    if (was.folder) {
      if (f.kind == PathFacts::folder) folders.push_back(rel);
    } else if (f.kind == PathFacts::file &&
               std::find(was.as.begin(), was.as.end(), std::pair{f.size, f.mtime}) != was.as.end()) {
      removeFile(root + sep + rel);
    }
  }
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::error_code ec;
  for (auto& rel : folders)
    if (insideFacts(root, rel).kind == PathFacts::folder) fs::remove(pathOf(root + sep + rel), ec);  // fails while not empty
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
  // Sizes and paths are checked before anything is written: an archive with one path
  // outside its folder places nothing at all.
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
    // A line feed in a name would write lines of its own into the list of what was placed.
    if (controlIn(name))
      return trouble(Trouble::damaged, validUTF8(escapeControls(name)) + " has a control character in its name",
                     Error(escapeControls(name) + ": a control character in the name"));
    auto slash = name.find('/');
    if (slash == std::string::npos) continue;  // a file beside the top folder
    if (top.empty()) top = name.substr(0, slash + 1);
    else if (!name.starts_with(top)) oneTop = false;
    if (slash + 1 == name.size()) continue;
    std::string rest = name.substr(slash + 1);
    // The installer's own bookkeeping in a source's folder is not the archive's to write.
    std::string first = rest.substr(0, rest.find('/'));
    if (first == listName || first == stageName) continue;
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

  // What the revision before placed here.
  std::string listPath = joinPath(root, listName);
  // None, or one too large to be ours: nothing is removed by it.
  auto beforeText = readSmallFile(listPath, maxListBytes);
  std::string earlier = beforeText ? std::move(*beforeText) : std::string();
  Listing before = parseListing(earlier);
  // A file an earlier unpack placed beside a kept one, still as it was placed: ours to replace.
  auto placedByUs = [&](const std::string& rel) {
    auto it = before.find(foldCase(rel));
    PathFacts f = factsAt(root + sep + rel);
    return it != before.end() && f.kind == PathFacts::file &&
           std::find(it->second.as.begin(), it->second.as.end(), std::pair{f.size, f.mtime}) != it->second.as.end();
  };
  // What becomes of each entry where the player's paths are: a kept file that stands is
  // not replaced (the archive's goes beside it), and nothing goes into a kept path that
  // is not a plain folder (a link to the player's own place, a file).
  std::vector<Fate> fates(entries.size(), Fate::place);
  if (!l.keep.empty())
    for (size_t i = 0; i < entries.size(); i++) {
      const Entry& e = entries[i];
      if (e.outside || e.link) continue;
      std::string rel = e.target.substr(prefix.size());
      for (size_t at = rel.find(sep); at != std::string::npos; at = rel.find(sep, at + 1))
        if (keptPath(l.keep, rel.substr(0, at))) {
          auto k = factsAt(root + sep + rel.substr(0, at)).kind;
          if (k != PathFacts::none && k != PathFacts::folder) fates[i] = Fate::skip;
        }
      if (fates[i] == Fate::skip || !keptPath(l.keep, rel)) continue;
      auto k = factsAt(e.target).kind;
      if (k == PathFacts::none) continue;
      if (e.folder) fates[i] = k == PathFacts::folder ? Fate::place : Fate::skip;
      else if (keptPath(l.keep, rel + ".new") && factsAt(e.target + ".new").kind != PathFacts::none && !placedByUs(rel + ".new"))
        fates[i] = Fate::skip;
      else fates[i] = Fate::beside;
    }
  auto placedAt = [&](size_t i) { return fates[i] == Fate::beside ? entries[i].target + ".new" : entries[i].target; };

  // In the archive's order, as the entries would be placed: the first that leads outside,
  // or through a link among its folders (one that an entry before it replaces aside), fails
  // the archive before anything of it is placed.
  {
    std::set<std::string> replaced;
    auto throughLink = [&](const std::string& target) {
      for (size_t at = root.size() + 1; (at = target.find(sep, at)) != std::string::npos; at++)
        if (isLink(target.substr(0, at)) && !replaced.contains(target.substr(0, at))) return true;
      return false;
    };
    for (size_t i = 0; i < entries.size(); i++) {
      const Entry& e = entries[i];
      if (e.outside)
        return trouble(Trouble::damaged, e.name + " leads outside its folder", Error(e.name + ": a path outside the folder"));
      if (e.link || fates[i] == Fate::skip) continue;
      if (throughLink(placedAt(i))) return trouble(Trouble::local, root, Error(e.name + ": a path outside the folder"));
      if (special(kindAt(placedAt(i)))) replaced.insert(placedAt(i));
    }
  }
  // Every file is written whole into a staging folder first and only then moved into
  // place: an interruption leaves no half-written file where the sources go, and a
  // damaged archive (a lying size, a bad check sum) changes nothing there.
  std::string stage = joinPath(root, stageName);
  std::error_code ec;
  fs::remove_all(pathOf(stage), ec);  // what an interrupted run left
  if (Error e = makeDirs(stage)) return trouble(e.sys() == ENOSPC ? Trouble::space : Trouble::local, root, e);
  struct StageGuard {
    std::string path;
    ~StageGuard() {
      std::error_code ec;
      fs::remove_all(pathOf(path), ec);
    }
  } guard{stage};
  size_t files = 0, done = 0;
  for (auto& e : entries) files += !e.folder && !e.link;
  if (l.onFiles) l.onFiles(0, files);
  std::optional<TreeHasher> tree;
  if (!l.sha256.empty()) tree.emplace();
  std::map<size_t, PathFacts> staged;  // entry -> its staged file, as it will stand in place
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry& e = entries[i];
    if (e.folder || e.link) continue;
    if (stopped(l.cancel)) return trouble(Trouble::cancelled, "", Error("cancelled"));
    std::string at = joinPath(stage, std::to_string(i));
    Written w = extract(z.get(), e.index, at, 0644 | (e.mode & 0111), e.size, e.rest, l.cancel, tree ? &*tree : nullptr);
    if (!w.err && tree) tree->end(e.target.substr(prefix.size()), e.mode);
    if (w.err) {
      if (stopped(l.cancel)) return trouble(Trouble::cancelled, "", std::move(w.err));
      if (w.damaged) return trouble(Trouble::damaged, w.err.message(), w.err);
      int sys = w.err.sys();
      return trouble(sys == ENOSPC ? Trouble::space : Trouble::local, root, w.err);
    }
    staged[i] = factsAt(at);  // a rename keeps size and time: the file as placed
    if (l.onFiles) l.onFiles(++done, files);
  }
  // Pinned sources: anything else, from whatever host, is not placed at all.
  if (!l.sha256.empty()) {
    std::string got = tree->hex();
    if (got != lower(l.sha256))
      return trouble(Trouble::mismatch, got, Error("the sources' hash is " + got + ", not the pinned " + l.sha256));
  }
  // What the archive of the revision before put here and this one no longer has goes,
  // and so does a file of it where this one needs a folder (or the reverse).
  Listing now, mine;
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry& e = entries[i];
    if (e.link) continue;
    std::string rel = e.target.substr(prefix.size());
    now[foldCase(rel)].folder = e.folder;
    for (size_t at = rel.rfind(sep); at != std::string::npos && at > 0; at = rel.rfind(sep, at - 1))
      now.emplace(foldCase(rel.substr(0, at)), Placed{true, {}});
    if (fates[i] == Fate::skip) continue;
    std::string as = fates[i] == Fate::beside ? rel + ".new" : rel;
    if (auto it = staged.find(i); it != staged.end()) mine[foldCase(as)].as.push_back({it->second.size, it->second.mtime});
  }
  // A folder is the archive's to remove later when this unpack makes it, or an earlier
  // one did; one the user or the setup made stays theirs.
  for (auto& [rel, p] : now) {
    if (!p.folder) continue;
    auto was = before.find(rel);
    if ((was != before.end() && was->second.folder) || factsAt(root + sep + rel).kind == PathFacts::none)
      mine[rel].folder = true;
  }
  // Written before the first move: an unpack killed among the moves leaves a list that
  // names both revisions' files, and the next one removes what it no longer needs.
  if (Error e = writeListing(listPath, listingText(mine, &earlier)))
    return trouble(e.sys() == ENOSPC ? Trouble::space : Trouble::local, root, e);
  removeLeftovers(root, before, now, l.keep);
  size_t placed = 0;
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry& e = entries[i];
    if (stopped(l.cancel)) return trouble(Trouble::cancelled, "", Error("cancelled"));
    if (e.link || fates[i] == Fate::skip) continue;  // links in an archive are never made
    std::string to = placedAt(i);
    // Checked above; again here for a link made since by someone else.
    if (linkAmongFolders(root, to))
      return trouble(Trouble::local, root, Error(e.name + ": a path outside the folder"));
    // A kept path that has appeared since is the player's all the same.
    if (fates[i] == Fate::place && !e.folder && !l.keep.empty() && keptPath(l.keep, to.substr(prefix.size())) &&
        factsAt(to).kind != PathFacts::none)
      continue;
    // A link, pipe or device at the entry's own name is replaced, not written through.
    if (special(kindAt(to))) fs::remove(pathOf(to), ec);
    if (e.folder) {
      if (Error err2 = makeDirs(to)) return writeFailed(e, std::move(err2));
      continue;
    }
    if (l.onPlacing) l.onPlacing(placed++, files);
    if (Error err2 = makeDirs(dirName(to))) return writeFailed(e, std::move(err2));
    if (Error err2 = replaceFile(joinPath(stage, std::to_string(i)), to)) return writeFailed(e, std::move(err2));
  }
  (void)writeListing(listPath, listingText(mine, nullptr));  // the moving list still serves
  return {};
}

}  // namespace vessora

namespace vessora {

Result<std::string> archiveHash(const std::string& zipPath) {
  // Unpacked where nothing else is: the same rules and the same hash as a build's.
  std::error_code ec;
  std::string base = plat::tempDir();
  std::string dir;
  for (int i = 0; i < 100 && dir.empty(); i++) {
    std::string d = joinPath(base, "vessora-hash-" + std::to_string(std::random_device()()));
    if (std::filesystem::create_directory(pathOf(d), ec)) dir = d;
  }
  if (dir.empty()) return fail("cannot make a folder in " + base);
  struct Gone {
    std::string d;
    ~Gone() {
      std::error_code ec;
      std::filesystem::remove_all(pathOf(d), ec);
    }
  } gone{dir};
  Trouble why;
  UnzipLimits l;
  l.trouble = &why;
  l.sha256 = "-";  // never matches: the hash it found comes back as the mismatch
  Error e = unzip(zipPath, joinPath(dir, "tree"), l);
  if (why.kind == Trouble::mismatch) return why.detail;
  if (e) return fail(e);
  return fail(zipPath + ": no hash was made");
}

}  // namespace vessora
