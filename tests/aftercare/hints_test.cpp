/*
 * Checks hintFor, which turns the output lines of a build into one sentence of advice, or an empty
 * string when it has none. A table pairs output lines with a manifest, one with hints of its own
 * and one without, and gives the start of the expected hint. The cases share one temporary folder
 * tree and one start time, because the hints about refused access depend on where a file lies and
 * when it was last written.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "aftercare/hints.h"
#include "util.h"

using namespace vessora;

namespace {

// The hints text is pasted into the manifest as raw JSON, so it must be a complete array; "[]"
// gives a port without hints.
Manifest port(const std::string& hints) {
  auto m = parseManifest(R"({"title":"P","repo":"o/port","game":{"name":"G","files":["g.exe"]},
    "setup":{"default":["sh","s.sh","{game}"]},"play":"P*","hints":)" + hints + "}");
  // Throwing fails the calling test with the parser's message, where dereferencing the failed
  // result would not.
  if (!m) throw std::runtime_error(m.error().message());
  return *m;
}

}  // namespace

TEST(Hints, FirstMatchWinsThenTheSharedCauses) {
  vt::TempDir d;
  std::string repo = d / "port";
  vt::writeFile(repo + "/build/game.bin", "new");
  // Lies beside the port's folder, not below it, for the case outside the build folder.
  vt::writeFile(d / "old.bin", "old");
  // One second back, so that game.bin, written just above, still counts as newer than the start
  // where file times are coarser than the clock.
  auto start = std::chrono::system_clock::now() - std::chrono::seconds(1);
  // The line "cc1plus: out of memory allocating 65536 bytes" matches both the first and the third
  // pattern, so the order of the array decides.
  Manifest m = port(R"j([{"match":"cc1plus: (out of memory|fatal)","says":"Close other programs, then build again."},
                        {"match":"(?i)no space","says":"The port's own words on space."},
                        {"match":"cc1plus","says":"Never reached: the first match wins."}])j");
  Manifest none = port("[]");
  const std::string full = "The drive of the build folder is full";
  const std::string offline = "The setup could not reach the internet";
  struct {
    std::string name;
    const Manifest& m;
    std::deque<std::string> lines;
    std::string want;  // the start of the hint; empty: none
  } cases[] = {
      {"the port's own", m, {"[3/5] Compiling", "cc1plus: out of memory allocating 65536 bytes", "Setup stopped: it broke."},
       "Close other programs"},
      {"the port's before the shared", m, {"write error: No space left on device"}, "The port's own words on space."},
      {"drive full", none, {"cp: error writing 'x': No space left on device"}, full},
      {"drive full, Windows", none, {"There is not enough space on the disk."}, full},
      {"offline", none, {"curl: (6) Could not resolve host: example.org"}, offline},
      {"offline, git", none, {"fatal: unable to access 'https://x/': Failed to connect to x port 443"}, offline},
      {"a fresh file refused", none, {"cannot open build/game.bin: Permission denied"}, "Access to game.bin was refused"},
      {"a fresh file, quoted", none, {"error: \"" + repo + "/build/game.bin\": Access is denied."}, "Access to game.bin"},
      {"a file now gone", none, {"build/vanished.dll: Permission denied"}, "Access to vanished.dll"},
      {"outside the build folder", none, {(d / "old.bin") + ": Permission denied"}, ""},
      {"no path", none, {"Permission denied"}, ""},
      {"nothing known", m, {"[1/2] Fine", "error: something else"}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string h = hintFor(c.m, c.lines, repo, start);
    // An empty want needs its own check: starts_with("") holds for every string and would let an
    // unexpected hint pass.
    if (c.want.empty()) {
      EXPECT_EQ(h, "");
    } else {
      EXPECT_TRUE(h.starts_with(c.want)) << h;
    }
  }
  // A file inside the build folder that was there before the build is not a fresh one.
  std::filesystem::last_write_time(std::filesystem::path(repo + "/build/game.bin"),
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(hintFor(none, {"cannot open build/game.bin: Permission denied"}, repo, start), "");
}
