// A backup of a player's kept files (1 000 files, 200 MB: half text that compresses, half
// data that does not, as saves and mods are) through backUp, side by side with `zip -r` on
// the same tree; each runs as a process of its own, so that its peak memory is its own.
// Run by hand: build-bench/bench/vessora_backup_bench [files] [megabytes] [rounds]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/paths.h"
#include "saves/backup.h"
#include "util.h"

extern char** environ;

using namespace vessora;

namespace {

struct Run {
  double seconds;
  long maxRssKb;
};

// Runs argv to its end: its time and its peak resident memory.
Run timed(std::vector<std::string> args, const std::string& cwd) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  struct rusage ru{};
  wait4(pid, &status, 0, &ru);
  posix_spawn_file_actions_destroy(&fa);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), ru.ru_maxrss};
}

Run median(std::vector<Run> v) {
  std::sort(v.begin(), v.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run r = v[v.size() / 2];
  for (auto& x : v) r.maxRssKb = std::max(r.maxRssKb, x.maxRssKb);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // The child's side: one backup of DIR into FOLDER.
  if (argc == 4 && std::string(argv[1]) == "--one") {
    auto s = backUp(argv[2], {"saves/**", "mods/**"}, argv[3], "bench", std::time(nullptr), 1000);
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().message().c_str());
      return 1;
    }
    return 0;
  }
  int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  int mb = argc > 2 ? std::atoi(argv[2]) : 200;
  int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  vt::TempDir d;
  std::string dir = d / "port";
  size_t each = (static_cast<size_t>(mb) << 20) / static_cast<size_t>(files);
  std::mt19937_64 rng(7);
  const char* words[] = {"level", "score", "health", "inventory", "sword", "potion", "quest", "gold", "map", "door"};
  for (int i = 0; i < files; i++) {
    std::string data(each, '\0');
    if (i % 2 == 0) {
      for (size_t j = 0; j < data.size(); j += 8) {
        uint64_t x = rng();
        std::memcpy(data.data() + j, &x, std::min<size_t>(8, data.size() - j));
      }
    } else {
      std::string text;
      while (text.size() < each) text += std::string(words[rng() % 10]) + "=" + std::to_string(rng() % 100000) + "\n";
      data = text.substr(0, each);
    }
    std::string rel = (i % 4 == 3 ? "mods/pack" + std::to_string(i % 7) : "saves/slot" + std::to_string(i % 20)) + "/f" +
                      std::to_string(i) + (i % 2 == 0 ? ".dat" : ".txt");
    vt::writeFile(joinPath(dir, rel), data);
  }
  std::printf("tree: %d files, %d MB (half incompressible), %d rounds each, median time, peak RSS\n", files, mb, rounds);
  std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::vector<Run> ours, zips;
  for (int r = 0; r < rounds; r++) {
    std::filesystem::remove_all(d / "out");
    std::filesystem::create_directories(d / "out");
    // Alternated, so that neither always meets a colder page cache.
    zips.push_back(timed({"zip", "-r", "-q", d / "out/zip.zip", "saves", "mods"}, dir));
    ours.push_back(timed({self, "--one", dir, d / "out/backups"}, dir));
  }
  Run z = median(zips), o = median(ours);
  std::printf("%-12s %8.2f s %8.1f MB\n", "zip -r", z.seconds, z.maxRssKb / 1024.0);
  std::printf("%-12s %8.2f s %8.1f MB\n", "backUp", o.seconds, o.maxRssKb / 1024.0);
  std::printf("ratio backUp / zip -r: %.2f\n", o.seconds / z.seconds);
  return 0;
}
