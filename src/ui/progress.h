// What the work screen shows of a build (Progress, copied from the build at each tick),
// and the lines that say how a download or an unpacking goes.
#pragma once
#include <cstdint>
#include <deque>
#include <string>

namespace vessora {

// What the screens show of a build, as copied at the last tick.
struct Progress {
  std::deque<std::string> lines{""};  // the newest lines: at least 60, and 12 that are not blank
  long long step = 0;
  long long steps = 0;
  std::string stepText;
  std::string reason;  // why the build failed, one sentence
  std::string hint;    // what to do about it, when the output tells; one sentence
  int64_t pid = 0;     // the running setup command; 0 when none runs
  bool ended = false;
  int64_t code = 0;    // the build result code, once ended: -1 before the setup reported, -2 cancelled
  uint64_t version = 0;
  std::string logPath;  // the build's log, once made
  // The archive being fetched or unpacked: one line, and how far (0..1; -1 not known).
  std::string transfer;
  double transferFrac = -1;
};

// "Downloading owner/repo: 12.4 MB of 48.0 MB (26 %) · 5.1 MB/s"; total -1: not known.
std::string downloadLine(const std::string& repo, long long got, long long total, double perSecond);
// "Unpacking name: 1 204 of 3 388 files"
std::string unpackLine(const std::string& name, size_t done, size_t all);
// 12 400 000 -> "12.4 MB"
std::string sizeText(double bytes);

}  // namespace vessora
