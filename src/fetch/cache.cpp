#include "cache.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "core/paths.h"
#include "platform/platform.h"
#include "sha256.h"

namespace vessora {

namespace fs = std::filesystem;

namespace {

bool hexOf(const std::string& s, size_t n) {
  return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

constexpr size_t keyLength = 32;

bool isEntry(const std::string& name) {
  return name.size() == keyLength + 4 && endsWith(name, ".zip") && hexOf(name.substr(0, keyLength), keyLength);
}

}  // namespace

bool cacheable(const std::string& ref, const std::string& sha256) { return hexOf(ref, 40) || !sha256.empty(); }

std::string cacheKey(const std::string& repo, const std::string& ref, const std::string& sha256) {
  // A commit is the same whatever case its digits are written in; a repository's name too.
  std::string r = hexOf(ref, 40) ? lower(ref) : ref;
  return vessora::sha256(lower(repo) + "\n" + r + "\n" + lower(sha256)).substr(0, keyLength) + ".zip";
}

std::string cacheFind(const std::string& dir, const std::string& key) {
  std::string p = joinPath(dir, key);
  std::error_code ec;
  auto st = fs::symlink_status(pathOf(p), ec);
  if (ec || st.type() == fs::file_type::not_found || fs::is_directory(st)) return "";
  // We only ever put files here: a link (or a pipe) is not ours to follow, only to remove.
  if (!fs::is_regular_file(st)) {
    removeFile(p);
    return "";
  }
  (void)touchFile(p);  // a cache that cannot be written still serves, only not renewed
  return p;
}

void cacheTrim(const std::string& dir, unsigned long long limit) {
  struct Item {
    fs::path p;
    fs::file_time_type used;
    unsigned long long size;
  };
  std::vector<Item> items;
  unsigned long long total = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(pathOf(dir), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!isEntry(utf8Of(it->path().filename()))) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;  // a link's size is its target's
    auto size = it->file_size(e2);
    auto used = it->last_write_time(e2);
    if (e2) continue;
    items.push_back({it->path(), used, size});
    total += size;
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.used < b.used; });
  for (auto& i : items) {
    if (total <= limit) break;
    // One another installer is reading may stay (Windows); it is counted as gone all the same.
    fs::remove(i.p, ec);
    total -= i.size;
  }
}

void cachePut(const std::string& dir, const std::string& download, const std::string& key, unsigned long long limit) {
  if (replaceFile(download, joinPath(dir, key))) {
    removeFile(download);
    return;
  }
  cacheTrim(dir, limit);
}

Result<File> downloadFile(const std::string& dir, const std::string& prefix, const std::string& suffix, std::string& path) {
  return File::temp(dir, prefix + std::to_string(plat::processId()) + "-", suffix, path);
}

void sweepDownloads(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(pathOf(dir), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = utf8Of(it->path().filename());
    if (!name.starts_with(prefix) || !endsWith(name, suffix)) continue;
    size_t dash = name.find('-', prefix.size());
    std::string pid = name.substr(prefix.size(), dash == std::string::npos ? 0 : dash - prefix.size());
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) || pid.size() > 18)
      continue;
    if (plat::processAlive(std::stoll(pid))) continue;
    std::error_code e2;
    fs::remove(it->path(), e2);
  }
}

}  // namespace vessora
