// Threads: these tests start background work, so the tsan family runs them too.
// The checks before a build and the help after a failed one, through the whole installer:
// a real setup over loopback HTTP in a real pseudo terminal, the terminal build's own
// output, the files it leaves.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "app/app.h"
#include "platform/cpu.h"
#include "data/diagnostics.h"
#include "game/gamecopy.h"
#include "platform/platform.h"
#include "server.h"
#include "fetch/sha256.h"
#include "aftercare/support.h"
#include "util.h"

using namespace vessora;

namespace {

// The tests build small worlds and run whole installs in them. Env sets up a fake home with a
// chosen game copy, a local server that hands out a zip holding the test's own script as setup.sh,
// and an App whose manifest carries the test's extra JSON. A build then goes one of two ways:
// terminal() runs it to its end and returns the exit code and output, while vt::build followed by
// runToEnd() steps the session through Update. The file this script writes, "Port (vessora).sh",
// fits the "Port*" play pattern in Env's manifest.
const char* kBuilds = "echo '[1/1] Building'; printf 'echo play\\n' > 'Port (vessora).sh'; exit 0";
const char* kHint = R"("hints":[{"match":"cc1plus: out of memory","says":"Close other programs, then build again."}])";

struct Env {
  vt::FakeHome h;
  vt::Server s;
  vt::TempDir zips;
  std::unique_ptr<vt::ScopedEnv> base;
  std::unique_ptr<App> a;
  std::string game;

  // extra is spliced in after "play", so it must be whole JSON members without a leading comma; an
  // empty one adds nothing. The server, the archive variable and the saved game folder are all in
  // place before the App is made.
  Env(const std::string& extra, const std::string& script) {
    game = h.home() + "/Games/G";
    vt::writeFile(game + "/g.exe", "the game, version 1.0");
    std::string z = zips / "port.zip";
    vt::makeZip(z, {{"port-x/setup.sh", script, 0100755}});
    std::string body = vt::readFile(z);
    // The handler outlives this constructor, so it holds its own copy of the zip's bytes.
    s.srv.Get("/o/port/archive/.zip", [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "application/zip"); });
    s.start();
    base = std::make_unique<vt::ScopedEnv>("VESSORA_ARCHIVE_BASE", s.base());
    vt::writeFile(h.cfg() + "/vessora-launcher/port.json", "{\"game\": \"" + game + "\"}");
    a = vt::makeApp(R"({"title":"Port","repo":"o/port","game":{"name":"G","files":["g.exe"]},
      "setup":{"linux":["sh","setup.sh","{game}"]},"play":"Port*")" + (extra.empty() ? "" : "," + extra) + "}");
  }
  // The App goes first, while the server, the archive variable and the fake home still stand.
  ~Env() { a.reset(); }
  // The terminal build, its exit code and what it printed.
  std::pair<int, std::string> terminal() {
    testing::internal::CaptureStdout();
    int code = runInTerminal(a->s);
    return {code, testing::internal::GetCapturedStdout()};
  }
  // Nothing moves on without Update, so the wait calls it each time round. A build that was
  // refused never enters workScreen and ends the wait at once, which is why callers also check for
  // failScreen.
  bool runToEnd() {
    return vt::waitFor([&] {
      a->Update();
      return a->s.scr != workScreen;
    }, 30);
  }
  std::string root() { return h.home() + "/vessora"; }
};

// Trailing newlines are cut first: "a\nb\n\n" gives "b". Text without a newline comes back whole,
// since npos + 1 is 0.
std::string lastLine(const std::string& out) {
  std::string s = out.substr(0, out.find_last_not_of('\n') + 1);
  return s.substr(s.rfind('\n') + 1);
}

// A feature this processor lacks, by the kernel's list and CPUID alike.
std::string missingFeature() {
  std::string info = vt::readFile("/proc/cpuinfo");
  std::string flags = info.substr(info.find("\nflags"));
  // Search for the line's end from 1, because flags begins with the newline that was matched.
  // "\nflags : fpu sse2\n" becomes "  fpu sse2 "; the outer spaces let the loop match whole words,
  // so "sse" is not found inside "sse2".
  flags = " " + flags.substr(flags.find(':') + 1, flags.find('\n', 1) - flags.find(':') - 1) + " ";
  for (auto& n : cpuNames())
    if (flags.find(" " + n + " ") == std::string::npos && !cpuHas(n)) return n;
  return "";
}

// Maps each entry's name to its unpacked bytes; an archive that can't be opened gives an empty
// map.
std::map<std::string, std::string> unzip(const std::string& path) {
  std::map<std::string, std::string> r;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return r;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    // The name belongs to the archive, so it is copied into the map before zip_close.
    r[st.name] = data;
  }
  zip_close(z);
  return r;
}

}  // namespace

TEST(Diagnosis, AProcessorWithoutAFeatureIsRefused) {
  std::string lacks = missingFeature();
  ASSERT_FALSE(lacks.empty()) << "this processor has every feature the installer knows";
  Env e(R"("cpu":["sse2",")" + lacks + "\"]", kBuilds);
  std::string want = "This port needs a processor with " + cpuWritten(lacks) + "; this one does not have it.";
  auto [code, out] = e.terminal();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(lastLine(out), want);
  EXPECT_FALSE(vt::exists(e.root() + "/logs")) << "a build started";
  // A feature it has lets the build go.
  Env ok(R"("cpu":["sse2","sse"])", kBuilds);
  EXPECT_EQ(ok.terminal().first, 0);
}

TEST(Diagnosis, TheCopysVersionInTheTerminalBuild) {
  // Must be the same text that Env writes to g.exe, or no case would recognise the copy.
  std::string sum = sha256(std::string("the game, version 1.0"));
  std::string other(64, 'c');
  auto versions = [](const std::string& a, bool aOk, const std::string& b, bool bOk) {
    return R"("versions":[{"file":"g.exe","sha256":")" + a + R"(","name":"G 1.0","ok":)" + (aOk ? "true" : "false") +
           R"(},{"file":"g.exe","sha256":")" + b + R"(","name":"G 1.2","ok":)" + (bOk ? "true" : "false") + "}]";
  };
  struct {
    std::string name, extra;
    int code;
    std::string says;  // a line of the output
  } cases[] = {
      {"taken", versions(sum, true, other, false), 0, "Your copy: G 1.0, chosen before"},
      {"refused", versions(sum, false, other, true), 1,
       "This copy is version G 1.0; the port needs G 1.2. Update the game, then choose it again."},
      {"unknown", versions(other, true, std::string(64, 'd'), true), 0,
       "This copy's version is unknown to this port; the build may fail."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env e(c.extra, kBuilds);
    auto [code, out] = e.terminal();
    EXPECT_EQ(code, c.code) << out;
    EXPECT_NE(out.find(c.says + "\n"), std::string::npos) << out;
    // A refusal ends the output; in the other cases the build goes on and prints more after this
    // line.
    if (c.code == 1) {
      EXPECT_EQ(lastLine(out), c.says);
    }
    // The hash is kept with the file's size and time: the next run reads the state instead.
    State st;
    // Pending saves must reach the disk before the state file is read back.
    e.a->s.flushSaves();
    readState(e.a->s.stPath, st);
    // One hash, although two version entries name g.exe. The assert also guards the begin() below.
    ASSERT_EQ(st.hashes.size(), 1u);
    EXPECT_EQ(st.hashes.begin()->second.sha256, sum);
  }
}

TEST(Diagnosis, AHintUnderTheReason) {
  std::string script = "echo '[1/2] Compiling'; echo 'cc1plus: out of memory allocating 4096 bytes';"
                       "echo 'Setup stopped: the compiler failed.'; exit 1";
  {
    // A scope of its own, so this world is gone before the terminal run sets up the next.
    Env e(kHint, script);
    vt::build(e.a->s);
    ASSERT_TRUE(e.runToEnd());
    EXPECT_EQ(e.a->s.scr, failScreen);
    EXPECT_EQ(e.a->s.view().reason, "The compiler failed.");  // the setup's own reason stays the reason
    EXPECT_EQ(e.a->s.view().hint, "Close other programs, then build again.");
    EXPECT_NE(e.a->s.failReport().find("\nReason: The compiler failed.\nHint: Close other programs, then build again.\n"),
              std::string::npos);
  }
  Env e(kHint, script);
  auto [code, out] = e.terminal();
  EXPECT_EQ(code, 1);
  // The terminal puts reason and hint on one line, where the report gives each its own.
  EXPECT_EQ(lastLine(out), "The compiler failed. Close other programs, then build again.");
  // Without a match there is no hint.
  Env plain(kHint, "echo 'Setup stopped: the linker failed.'; exit 1");
  auto [code2, out2] = plain.terminal();
  EXPECT_EQ(lastLine(out2), "The linker failed.");
}

TEST(Diagnosis, TheSupportFileHoldsWhatHelpsAndNoHomePath) {
  Env e(kHint, "echo \"working in $PWD\"; echo 'cc1plus: out of memory'; echo 'Setup stopped: it broke.'; exit 3");
  for (int i = 0; i < 700; i++) note("diagnostics line {}", i);
  vt::build(e.a->s);
  ASSERT_TRUE(e.runToEnd());
  ASSERT_EQ(e.a->s.scr, failScreen);
  std::string home = plat::homeDir();
  SupportInfo s{e.a->s.st.root, e.a->s.m->name(), "Port (o/port)", "0123456789abcdef0123456789abcdef01234567", e.a->s.logPath(),
                logPath(),    e.a->s.stPath,   "",              home, {plat::userName()}};
  std::string path = supportPath(s);
  // rfind with position 0 tests only the start of the path.
  EXPECT_EQ(path.rfind(e.root() + "/logs/port-support-", 0), 0u) << path;
  s.report = e.a->s.failReport();
  // A false result means the file was written.
  ASSERT_FALSE(saveSupport(s, path));
  auto files = unzip(path);
  std::set<std::string> names;
  for (auto& [n, d] : files) names.insert(n);
  // The exact set, so an extra file in the archive fails the test as much as a lacking one.
  EXPECT_EQ(names, (std::set<std::string>{"build.log", "launcher.log", "port.txt", "report.txt", "state.json"}));
  EXPECT_NE(files["build.log"].find("working in ~/vessora/port\n"), std::string::npos) << files["build.log"];
  EXPECT_NE(files["build.log"].find("== exit code 3 after"), std::string::npos);
  EXPECT_NE(files["report.txt"].find("Hint: Close other programs"), std::string::npos);
  EXPECT_NE(files["port.txt"].find("Port (o/port)\nRevision: 0123456789abcdef"), std::string::npos);
  EXPECT_NE(files["state.json"].find("\"game\": \"~/Games/G\""), std::string::npos) << files["state.json"];
  // The diagnostics log's last 500 lines, the newest last.
  std::string diag = files["launcher.log"];
  EXPECT_EQ(std::count(diag.begin(), diag.end(), '\n'), 500);
  EXPECT_NE(diag.find("setup exit 3"), std::string::npos);
  EXPECT_EQ(diag.find("diagnostics line 199\n"), std::string::npos);
  for (auto& [n, d] : files) EXPECT_EQ(d.find(home), std::string::npos) << n << " holds the home folder";
  // A second one in the same second gets a name of its own.
  EXPECT_NE(supportPath(s), path);
}
