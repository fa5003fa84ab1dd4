/*
 * Packs a failed build's logs, report and state into one new zip. supportPath picks an unused name
 * first, then saveSupport gathers each text in memory, passes it through redact and hands the
 * buffers to libzip, which writes them out at zip_close. The tail helpers bound how much of a log
 * is read.
 */
#include "support.h"

#include <zip.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/paths.h"
#include "platform/files.h"
#include "report.h"

namespace vessora {
namespace {

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// A large log keeps its end: that is where a failure is.
constexpr size_t maxLog = 16u << 20;

// Opens at the end so that tellg gives the size, then reads at most the last max bytes; gcount
// trims the string if fewer arrive.
std::string tailBytes(const std::string& path, size_t max) {
  std::ifstream in(pathOf(path), std::ios::binary | std::ios::ate);
  if (!in) return "";
  auto size = static_cast<size_t>(in.tellg());
  size_t from = size > max ? size - max : 0;
  in.seekg(static_cast<std::streamoff>(from));
  std::string s(size - from, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  s.resize(static_cast<size_t>(in.gcount()));
  // The cut usually lands inside a line, so the text up to the first line feed goes too. Without a
  // line feed, npos + 1 wraps to 0 and everything read is kept.
  if (from > 0) s = "\u2026 (the first " + std::to_string(from) + " bytes are left out)\n" + s.substr(std::min(s.size(), s.find('\n') + 1));
  return s;
}

}  // namespace

std::string tailLines(const std::string& path, size_t n, size_t max) {
  std::string s = tailBytes(path, max);
  // Back from the end over n line feeds (a last one that ends the text does not count).
  size_t at = s.size() && s.back() == '\n' ? s.size() - 1 : s.size();
  // For "a\nb\nc\n" and n = 2, the scan starts before the final line feed and stops after the one
  // following a, giving "b\nc\n".
  for (size_t seen = 0; at > 0; at--)
    if (s[at - 1] == '\n' && ++seen == n) break;
  return s.substr(at);
}

std::string supportPath(const SupportInfo& s) {
  std::time_t t = std::time(nullptr);
  std::tm lt = localTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &lt);
  std::string base = joinPath(s.root, "logs", s.name + "-support-" + buf);
  std::string p = base + ".zip";
  std::error_code ec;
  // The time has whole seconds, so a second file in the same second gets -2, then -3 and so on, up
  // to -999.
  for (int n = 2; std::filesystem::exists(pathOf(p), ec) && n < 1000; n++) p = base + "-" + std::to_string(n) + ".zip";
  return p;
}

Error saveSupport(const SupportInfo& s, const std::string& path) {
  auto clean = [&](std::string_view t) { return redact(t, s.home, s.names); };
  std::vector<std::pair<std::string, std::string>> entries{
      {"port.txt", clean("Port: " + s.port + "\nRevision: " + (s.revision.empty() ? "none (a development build)" : s.revision) + "\n")},
      {"report.txt", clean(s.report)},
  };
  if (!s.logPath.empty()) entries.emplace_back("build.log", clean(tailBytes(s.logPath, maxLog)));
  entries.emplace_back("launcher.log", clean(tailLines(s.diagPath, 500, 4u << 20)));
  if (auto st = readSmallFile(s.statePath, 1u << 20)) entries.emplace_back("state.json", clean(*st));

  std::error_code ec;
  std::filesystem::create_directories(pathOf(dirName(path)), ec);
  int err = 0;
  // ZIP_EXCL makes the open fail if the file has appeared since the path was chosen, rather than
  // changing it.
  std::unique_ptr<zip_t, ZipDiscard> z(zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err));
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    Error e("saving " + path + ": " + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return e;
  }
  for (auto& [name, data] : entries) {
    // The buffers stay alive (in entries) until the archive is written.
    zip_source_t* src = zip_source_buffer(z.get(), data.data(), data.size(), 0);
    if (!src) return Error("saving " + path + ": " + zip_strerror(z.get()));
    if (zip_file_add(z.get(), name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // libzip takes over the source only when the add succeeds; after a failure it is still ours
      // to free.
      zip_source_free(src);
      return Error("saving " + path + ": " + zip_strerror(z.get()));
    }
  }
  // A failed close leaves the archive allocated, so z still discards it; a successful one frees
  // it, and release prevents a second free.
  if (zip_close(z.get()) != 0) return Error("saving " + path + ": " + zip_strerror(z.get()));
  (void)z.release();  // closed: written and freed
  return {};
}

}  // namespace vessora
