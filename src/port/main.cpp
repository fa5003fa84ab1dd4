// vessora-port: commands for port authors.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fetch/unzip.h"
#include "port/check.h"
#include "port/serve.h"

namespace {

const char* usage =
    "usage: vessora-port check launcher.json\n"
    "       vessora-port hash ARCHIVE.zip\n"
    "       vessora-port serve [--port N] [--release TAG=DIR]... OWNER/NAME=DIR...\n"
    "  check   lists every problem of a manifest with its line and column;\n"
    "          exits with 0 when there is no error (warnings allowed), 1 otherwise\n"
    "  hash    prints the sha256 that pins the archive's sources in a manifest\n"
    "  serve   serves git repositories as the archive host and release list would, on\n"
    "          127.0.0.1, and a release's files, for building a port and trying its\n"
    "          update before it is published\n";

int hash(const std::string& file) {
  auto h = vessora::archiveHash(file);
  if (!h) {
    std::fprintf(stderr, "vessora-port: %s\n", h.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", h->c_str());
  return 0;
}

// Returns 1 both for a file that cannot be opened and for a manifest with errors; the first is
// told on stderr, while the problems and the summary go to stdout.
int check(const std::string& file) {
  // Binary mode hands checkManifest the bytes as they are; text mode on Windows would turn CR LF
  // into LF first.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vessora-port: cannot read %s\n", file.c_str());
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t errors = 0, warnings = 0;
  for (auto& p : vessora::port::checkManifest(text)) {
    std::printf("%s\n", vessora::port::formatProblem(file, p).c_str());
    (p.error ? errors : warnings)++;
  }
  // Gives "1 error" but "2 errors", and zero takes the plural too: "0 errors, 1 warning".
  auto plural = [](size_t n, const char* what) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
  if (errors + warnings == 0) std::printf("%s: no problems\n", file.c_str());
  else std::printf("%s: %s, %s\n", file.c_str(), plural(errors, "error").c_str(), plural(warnings, "warning").c_str());
  return errors ? 1 : 0;
}

}  // namespace

// Returns 2 for a command line it cannot use, apart from the 1 of a failed check or hash. Help
// counts only as the sole argument: "help check" ends as an unknown command.
int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (argc == 2 && (cmd == "-h" || cmd == "--help" || cmd == "help")) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (cmd == "check" && argc == 3) return check(argv[2]);
  if (cmd == "hash" && argc == 3) return hash(argv[2]);
  // With "serve" matched, argc is at least 2, so argv + 2 never passes argv + argc; a bare "serve"
  // hands over an empty list.
  if (cmd == "serve") return vessora::port::serve(std::vector<std::string>(argv + 2, argv + argc));
  if (cmd.empty() || cmd == "check" || cmd == "hash") std::fputs(usage, stderr);
  else std::fprintf(stderr, "vessora-port: unknown command \"%s\"\n%s", cmd.c_str(), usage);
  return 2;
}
