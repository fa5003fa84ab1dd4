// Unpacking fuzzed archives (built from entry tuples, or raw bytes) into a folder that
// holds a link l -> ../outside: nothing outside changes, no link is made, modes stay
// within 0644..0755, and "a path outside the folder" comes exactly for the first entry
// that a simple element-by-element model finds escaping (or going through the link),
// with nothing of that archive placed.
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fetch/fetch.h"

#include "check.h"

using namespace vessora;
namespace fs = std::filesystem;

namespace {


const fs::path& sandbox() {
  static fs::path base = [] {
    char t[] = "/tmp/vessora-fuzz-XXXXXX";
    return fs::path(mkdtemp(t));
  }();
  return base;
}

void makeZip(const std::string& path, const uint8_t* d, size_t n) {
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  std::deque<std::string> keep;
  size_t i = 0;
  while (i + 2 <= n) {
    uint8_t flags = d[i], len = d[i + 1] % 48;
    i += 2;
    std::string name(reinterpret_cast<const char*>(d + i), std::min<size_t>(len, n - i));
    i += name.size();
    size_t dlen = i < n ? d[i++] % 64 : 0;
    std::string data(reinterpret_cast<const char*>(d + std::min(i, n)), std::min(dlen, n - std::min(i, n)));
    i += data.size();
    if (name.empty() || name.find('\0') != std::string::npos) continue;
    keep.push_back(data);  // read by zip_close, so kept until then
    zip_source_t* s = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
    zip_int64_t idx = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(s);
      continue;
    }
    unsigned kinds[4] = {0100644, 0040755, 0120777, 0100755};
    unsigned mode = kinds[flags & 3] | (flags & 4 ? 07000 : 0);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0,
                                     flags & 8 ? ZIP_OPSYS_DOS : ZIP_OPSYS_UNIX,
                                     flags & 8 ? (flags & 16 ? 0x10u : 0u) : mode << 16);
  }
  zip_close(z);
}

// The first entry that the model finds outside the folder dest; empty when none is.
std::string firstEscape(const std::string& zipPath, const fs::path& dest) {
  std::vector<std::string> destElems;
  for (auto& e : dest.relative_path()) destElems.push_back(e.string());
  const size_t depth = destElems.size();
  zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY, nullptr);
  if (!z) return "";
  bool linkThere = true;
  std::string found;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0) && found.empty(); i++) {
    const char* nm = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (!nm) continue;
    std::string name = nm;
    size_t slash = name.find('/');
    if (slash == std::string::npos || slash + 1 == name.size()) continue;
    // Resolved from the folder's own absolute elements, as the lexical test does.
    std::vector<std::string> stack = resolveElements(destElems, name.substr(slash + 1), "/");
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(i), 0, &os, &attr);
    unsigned mode = os == ZIP_OPSYS_UNIX ? attr >> 16 : 0;
    bool folder = name.back() == '/' || (os == ZIP_OPSYS_UNIX && (mode & 0170000) == 0040000) ||
                  (os == ZIP_OPSYS_DOS && (attr & 0x10));
    bool link = !folder && os == ZIP_OPSYS_UNIX && (mode & 0170000) == 0120000;
    // Every entry must stay inside; one that is written (not a link, which is never made)
    // must not go through the link either.
    bool inside = stack.size() > depth && std::equal(destElems.begin(), destElems.end(), stack.begin());
    if (!inside || (!link && linkThere && stack.size() > depth + 1 && stack[depth] == "l")) {
      found = name;
      break;
    }
    if (!link && stack.size() == depth + 1 && stack[depth] == "l") linkThere = false;  // replaced by the entry
  }
  zip_close(z);
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fs::path& base = sandbox();
  std::error_code ec;
  for (auto& e : fs::directory_iterator(base)) fs::remove_all(e.path(), ec);
  fs::path dest = base / "dest", outside = base / "outside";
  fs::create_directories(dest);
  fs::create_directories(outside);
  std::ofstream(outside / "keep") << "kept";
  fs::create_directory_symlink("../outside", dest / "l");
  std::string zip = (base / "in.zip").string();
  if (data[0] & 1) std::ofstream(zip, std::ios::binary).write(reinterpret_cast<const char*>(data + 1), size - 1);
  else makeZip(zip, data + 1, size - 1);

  UnzipLimits l;
  l.freeSpace = [](const std::string&) { return -1ll; };
  Error err = unzip(zip, dest.string(), l);

  // Outside: as it was.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
  check(names == std::vector<std::string>{"keep"});
  std::ifstream k(outside / "keep");
  std::string kept((std::istreambuf_iterator<char>(k)), {});
  check(kept == "kept");
  // Inside: no link but the one that was there, modes within 0644..0755.
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      check(it->path() == dest / "l");
      it.disable_recursion_pending();
    } else if (fs::is_regular_file(st)) {
      auto p = static_cast<unsigned>(st.permissions()) & 07777;
      check((p & ~0111u) == 0644);
    }
  }
  // "a path outside the folder" exactly for the model's first escaping entry.
  std::string escape = data[0] & 1 ? "" : firstEscape(zip, dest);
  const std::string tail = ": a path outside the folder";
  if (err.message().ends_with(tail) && err.message() != escape + tail)
    std::fprintf(stderr, "unpacking said \"%s\", the model found \"%s\"\n", err.message().c_str(), escape.c_str());
  if (err.message().ends_with(tail)) {
    if (!(data[0] & 1)) check(err.message() == escape + tail);
    // Such an archive places nothing at all: the folder holds only what was there.
    std::vector<std::string> here;
    for (auto& e : fs::directory_iterator(dest)) here.push_back(e.path().filename().string());
    check(here == std::vector<std::string>{"l"});
  } else if (!err) {
    check(escape.empty());
  }
  return 0;
}
