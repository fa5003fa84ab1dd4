// Threads: these tests start background work, so the tsan family runs them too.
// The cache of archives that never change: real downloads from a server on 127.0.0.1
// that counts its requests, real files in a cache folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "fetch/cache.h"
#include "fetch/fetch.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "server.h"
#include "util.h"

using namespace vessora;

namespace {

// Runs fetch against an HTTP server in the test process and checks what ends up in the cache, the
// destination and the temporary folder. A test registers archives on an Env, calls go() to start
// the server and export its address, then fetches; a request count that stays put shows that the
// cache answered. Server threads and the test share the counts, so Env guards them with a mutex.
// The build test has its own server and drives whole app builds instead. kCommit has 40 hex
// digits, a form of ref these tests expect to be cached without a pin.
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

struct Env {
  vt::FakeHome h;
  vt::Server s;
  vt::TempDir d;
  std::mutex mu;
  std::map<std::string, int> hits;  // requests by path
  Env() {
    // Runs ahead of routing, so a path without a route is counted too; Unhandled then lets the
    // request go on to its route.
    s.srv.set_pre_routing_handler([this](const httplib::Request& r, httplib::Response&) {
      std::lock_guard l(mu);
      hits[r.path]++;
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  // operator[] makes a count of 0 for a path not asked for yet, so a test may take its "before"
  // figure ahead of the first request.
  int requests(const std::string& path) {
    std::lock_guard l(mu);
    return hits[path];
  }
  // The zip is read back and captured by value, so the route keeps serving the same bytes whatever
  // happens to the file. Hashing the path gives a file name free of slashes.
  void serveZip(const std::string& path, const std::vector<vt::ZipEntry>& entries) {
    std::string z = d / ("zip" + std::to_string(std::hash<std::string>()(path)));
    vt::makeZip(z, entries);
    std::string body = vt::readFile(z);
    s.srv.Get(path, [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "application/zip"); });
  }
  void go() {
    s.start();
    ::setenv("VESSORA_ARCHIVE_BASE", s.base().c_str(), 1);
  }
  // The variable belongs to the whole process and would otherwise send a later test to a server
  // that is gone.
  ~Env() { ::unsetenv("VESSORA_ARCHIVE_BASE"); }
  // Names in the cache folder and the temporary folder that are not whole entries.
  std::vector<std::string> strays(const std::string& cache) {
    std::vector<std::string> r;
    // A whole entry's name is 32 characters and ".zip", 36 together; a download in progress, such
    // as part-123-1.zip, fails this and is reported.
    for (auto& n : vt::listDir(cache))
      if (!(n.size() == 36 && n.ends_with(".zip"))) r.push_back(n);
    for (auto& n : vt::listDir(h.tmp()))
      if (n.starts_with("vessora-")) r.push_back(n);
    return r;
  }
};

// The generator's output is fixed by the standard, so a seed gives the same bytes in each run.
// Random bytes hardly compress, which keeps a zip about as large as its content.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A process id that is surely not running: a child that has ended and been reaped.
long long deadPid() {
  // _exit skips the exit handlers and buffered output the child has copied from the test process.
  pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return p;
}

}  // namespace

TEST(Cache, ArchivesThatCannotChangeAreDownloadedOnce) {
  Env e;
  std::vector<vt::ZipEntry> tree{{"top/a.txt", "a"}, {"top/bin/run.sh", "#!/bin/sh\n", 0100755}};
  // Computed from a zip made apart from the served one: the pin covers the files' content, not the
  // bytes of the zip, so it fits both.
  std::string pinned = [&] {
    vt::makeZip(e.d / "pin.zip", tree);
    return *archiveHash(e.d / "pin.zip");
  }();
  // kept says whether the content behind the ref is fixed: by a full commit id, in either case of
  // letters, or by a pin. A branch or a bare tag can move, so its archive must not stay in the
  // cache.
  struct {
    const char* name;
    std::string ref, sha256;
    bool kept;
  } cases[] = {
      {"a commit", kCommit, "", true},
      {"a commit in capitals", "0123456789ABCDEF0123456789ABCDEF01234567", "", true},
      {"a tag with a pin", "v1.2", pinned, true},
      {"a branch", "main", "", false},
      {"a tag", "v1.2", "", false},
  };
  for (auto& c : cases) e.serveZip("/o/p/archive/" + c.ref + ".zip", tree);
  e.go();
  std::string cache = plat::cacheDir();
  ASSERT_EQ(cache, plat::getEnv("XDG_CACHE_HOME") + "/vessora/archives");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this an entry kept by an earlier case could answer for the present one.
    std::filesystem::remove_all(cache);
    std::string path = "/o/p/archive/" + c.ref + ".zip";
    // Two cases ask for v1.2: the pinned one leaves the count at 1, so the bare tag goes from 1 to
    // 4 and its difference is the 3 expected.
    int before = e.requests(path);
    // The first build, a rebuild into the same folder, and another port's folder.
    std::string fromServer = "From 127.0.0.1:" + std::to_string(e.s.port) + "\n";
    int i = 0;
    for (std::string dest : {e.d / "one", e.d / "one", e.d / "two"}) {
      FetchOptions o;
      o.sha256 = c.sha256;
      std::string log;
      o.onNote = [&](const std::string& l) { log += l; };
      // An Error is true when something failed, so ASSERT_FALSE is the check for success.
      Error err = fetch("o/p", c.ref, dest, o);
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(vt::readFile(dest + "/bin/run.sh"), "#!/bin/sh\n");
      // i++ runs just for kept archives, as && stops early otherwise. The first kept fetch sees 0
      // and expects the server, the next two see 1 and 2 and expect the cache.
      EXPECT_EQ(log, c.kept && i++ > 0 ? "From the cache\n" : fromServer);
    }
    EXPECT_EQ(e.requests(path) - before, c.kept ? 1 : 3);
    EXPECT_EQ(vt::listDir(cache).size(), c.kept ? 1u : 0u);
    EXPECT_EQ(e.strays(cache), std::vector<std::string>{});
  }
}

// The cache's folders are made 0755 less the umask, as every folder of ours; an umask of 0
// tells that apart from the default 0777.
TEST(Cache, ItsFoldersAreMade0755) {
  Env e;
  e.serveZip("/o/p/archive/" + kCommit + ".zip", {{"top/a.txt", "a"}});
  e.go();
  // Declared after e and so destroyed before it: the old umask is back before Env cleans up, also
  // when an ASSERT returns early.
  struct Umask {
    mode_t old = ::umask(0);
    ~Umask() { ::umask(old); }
  } anyMode;
  FetchOptions o;
  o.cacheDir = e.d / "cache/vessora/archives";
  ASSERT_FALSE(fetch("o/p", kCommit, e.d / "out", o));
  ASSERT_EQ(vt::listDir(*o.cacheDir).size(), 1u);
  for (std::string dir : {"cache", "cache/vessora", "cache/vessora/archives"}) {
    struct stat st;
    ASSERT_EQ(::stat((e.d / dir).c_str(), &st), 0) << dir;
    // The mask 07777 takes in the set-id and sticky bits, so one of those set by mistake would
    // show as well.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
}

TEST(Cache, ABadEntryIsRemovedAndDownloadedAgain) {
  Env e;
  std::vector<vt::ZipEntry> tree{{"top/a.txt", "the real one"}};
  // One zip, served and compared: two made apart may differ in their entries' times.
  vt::makeZip(e.d / "real.zip", tree);
  std::string real = vt::readFile(e.d / "real.zip");
  for (std::string path : {"/o/p/archive/" + kCommit + ".zip", std::string("/o/p/archive/v2.zip")})
    e.s.srv.Get(path, [real](const httplib::Request&, httplib::Response& r) { r.set_content(real, "application/zip"); });
  e.go();
  vt::makeZip(e.d / "other.zip", {{"top/a.txt", "changed on the disk"}});
  struct {
    const char* name;
    // The first two replacements fail as zips. The third is a sound zip of another tree, so the
    // pin is what gives it away.
    std::string ref, sha256, replacement;
  } cases[] = {
      {"cut short", kCommit, "", vt::readFile(e.d / "real.zip").substr(0, 60)},
      {"not a zip", kCommit, "", "garbage"},
      {"another tree under a pin", "v2", *archiveHash(e.d / "real.zip"), vt::readFile(e.d / "other.zip")},
  };
  std::string cache = e.d / "cache";
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = "/o/p/archive/" + c.ref + ".zip";
    FetchOptions o;
    o.cacheDir = cache;
    o.sha256 = c.sha256;
    ASSERT_FALSE(fetch("o/p", c.ref, e.d / "first", o));
    // The same repo, ref and pin as in the fetch; with another pin the key would name a file that
    // fetch does not look at.
    std::string entry = cache + "/" + cacheKey("o/p", c.ref, c.sha256);
    ASSERT_TRUE(vt::exists(entry));
    vt::writeFile(entry, c.replacement);
    int before = e.requests(path);
    std::string log;
    o.onNote = [&](const std::string& l) { log += l; };
    std::string dest = e.d / c.name;
    Error err = fetch("o/p", c.ref, dest, o);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(vt::readFile(dest + "/a.txt"), "the real one");
    EXPECT_EQ(e.requests(path), before + 1);
    EXPECT_NE(log.find("The cached archive of o/p is damaged; downloading it again.\nFrom 127.0.0.1:"), std::string::npos)
        << log;
    EXPECT_EQ(vt::readFile(entry), vt::readFile(e.d / "real.zip")) << "the entry is whole again";
    // The first two cases share one key, so the second must begin with no entry.
    std::filesystem::remove_all(cache);
  }
}

TEST(Cache, AFailedFetchLeavesNothingInTheCacheOrTheTemporaryFolder) {
  Env e;
  vt::makeZip(e.d / "want.zip", {{"top/a.txt", "wanted"}});
  std::string want = *archiveHash(e.d / "want.zip");
  e.serveZip("/o/other/archive/" + kCommit + ".zip", {{"top/a.txt", "something else"}});
  // Starts with the signature of a zip's local header but holds no archive: looking at the first
  // bytes would not be enough to refuse it.
  e.s.srv.Get("/o/broken/archive/" + kCommit + ".zip", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("PK\x03\x04 cut", "application/zip");
  });
  e.s.srv.Get("/o/short/archive/" + kCommit + ".zip", [](const httplib::Request&, httplib::Response& r) {
    // Announces 1000000 bytes, sends 1000 at offset 0, then returns false at offset 1000, which
    // makes httplib drop the connection.
    r.set_content_provider(1000000, "application/zip", [](size_t off, size_t, httplib::DataSink& sink) {
      if (off >= 1000) return false;  // the connection breaks off mid-body
      std::string chunk(1000, 'z');
      sink.write(chunk.data(), chunk.size());
      return true;
    });
  });
  e.go();
  struct {
    const char* repo;
    std::string sha256;
    Trouble::Kind kind;
  } cases[] = {
      {"o/missing", "", Trouble::answer},
      {"o/other", want, Trouble::mismatch},
      {"o/broken", "", Trouble::notZip},
      {"o/short", "", Trouble::connection},
  };
  std::string cache = e.d / "cache";
  for (auto& c : cases) {
    SCOPED_TRACE(c.repo);
    FetchOptions o;
    o.cacheDir = cache;
    o.sha256 = c.sha256;
    o.maxFruitless = 1;
    Trouble why;
    o.trouble = &why;
    EXPECT_TRUE(fetch(c.repo, kCommit, e.d / "out", o));
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(vt::listDir(cache), std::vector<std::string>{});
    EXPECT_EQ(e.strays(cache), std::vector<std::string>{});
  }
}

TEST(Cache, TheLeastRecentlyUsedGoFirst) {
  Env e;
  // Three archives of about 100 KB that do not compress; room for two.
  for (std::string r : {"a", "b", "c"}) e.serveZip("/o/" + r + "/archive/" + kCommit + ".zip", {{"top/f", noise(100000, r[0])}});
  e.go();
  std::string cache = e.d / "cache";
  // Returns the requests for this archive so far. The same number as last time means the cache
  // served it, one more means a download.
  auto get = [&](const std::string& r) {
    FetchOptions o;
    o.cacheDir = cache;
    // Two entries of about 100 KB fit into 250000 bytes; a third brings them to about 300 KB, so
    // one has to go.
    o.cacheLimit = 250000;
    Error err = fetch("o/" + r, kCommit, e.d / r, o);
    EXPECT_FALSE(err) << err.message();
    return e.requests("/o/" + r + "/archive/" + kCommit + ".zip");
  };
  EXPECT_EQ(get("a"), 1);
  EXPECT_EQ(get("b"), 1);
  EXPECT_EQ(get("a"), 1);  // used: now the newest
  EXPECT_EQ(get("c"), 1);  // b goes
  EXPECT_EQ(vt::listDir(cache).size(), 2u);
  EXPECT_EQ(get("a"), 1);
  EXPECT_EQ(get("c"), 1);
  EXPECT_EQ(get("b"), 2);  // downloaded again; a, now the least recently used, goes
  EXPECT_EQ(get("c"), 1);
  // b and c were used last and a is gone, so a is downloaded a second time and b, now the oldest,
  // makes room.
  EXPECT_EQ(get("a"), 2);
  EXPECT_EQ(vt::listDir(cache).size(), 2u);
}

TEST(Cache, DownloadsOfInstallersThatAreGoneAreSwept) {
  Env e;
  e.serveZip("/o/p/archive/" + kCommit + ".zip", {{"top/a.txt", "a"}});
  e.go();
  std::string cache = e.d / "cache";
  std::string dead = std::to_string(deadPid()), me = std::to_string(plat::processId());
  std::filesystem::create_directories(cache);
  std::filesystem::create_directories(e.h.tmp());
  // The names carry the id of the process that made them. Of the six, the two with a known prefix
  // and the dead id must go; those with this process's id, without an id or with a foreign prefix
  // must stay.
  for (auto& p : {cache + "/part-" + dead + "-1.zip", cache + "/part-" + me + "-2.zip", e.h.tmp() + "/vessora-" + dead + "-3.zip",
                  e.h.tmp() + "/vessora-" + me + "-4.zip", e.h.tmp() + "/vessora-5.zip", e.h.tmp() + "/other-" + dead + "-6.zip"})
    vt::writeFile(p, "part of a download");
  FetchOptions o;
  o.cacheDir = cache;
  ASSERT_FALSE(fetch("o/p", kCommit, e.d / "out", o));
  EXPECT_EQ(vt::listDir(cache), (std::vector<std::string>{cacheKey("o/p", kCommit, ""), "part-" + me + "-2.zip"}));
  std::vector<std::string> left;
  for (auto& n : vt::listDir(e.h.tmp()))
    if (!n.starts_with("vt-")) left.push_back(n);  // the test's own folder
  std::vector<std::string> want{"other-" + dead + "-6.zip", "vessora-" + me + "-4.zip", "vessora-5.zip"};
  // The order depends on the digits of this process's id: vessora-731-4.zip sorts after
  // vessora-5.zip, vessora-412-4.zip before it.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

TEST(Cache, RetriesRebuildsAndOtherPortsAskNoArchiveAgain) {
  vt::FakeHome h;
  vt::Server s;
  vt::TempDir zips;
  std::atomic<int> toolRequests{0}, portRequests{0};
  std::string tool = "/o/tool/archive/" + kCommit + ".zip";
  s.srv.set_pre_routing_handler([&](const httplib::Request& r, httplib::Response&) {
    if (r.path == tool) toolRequests++;
    // The manifests give the ports' own archives no ref, so the file name in their path is just
    // ".zip".
    if (r.path == "/o/port/archive/.zip") portRequests++;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto serve = [&](const std::string& path, const std::vector<vt::ZipEntry>& entries) {
    std::string z = zips / std::to_string(std::hash<std::string>()(path));
    vt::makeZip(z, entries);
    std::string body = vt::readFile(z);
    s.srv.Get(path, [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "application/zip"); });
  };
  // The setup fails until a file says otherwise: a failed setup, then its retry.
  serve("/o/port/archive/.zip", {{"port-x/setup.sh", "[ -f ../ok ] || exit 3; touch 'Port (vessora).sh'", 0100755}});
  serve("/o/other/archive/.zip", {{"other-x/setup.sh", "touch 'Other (vessora).sh'", 0100755}});
  serve(tool, {{"tool-x/tool.txt", "tool"}});
  s.start();
  vt::ScopedEnv base("VESSORA_ARCHIVE_BASE", s.base());
  std::string game = h.home() + "/Games/G";
  vt::writeFile(game + "/g.exe", "");
  // play is a pattern: "Port*" fits the script "Port (vessora).sh" that the port's setup creates
  // with touch.
  auto manifest = [&](const std::string& repo, const std::string& title) {
    return R"({"title":")" + title + R"(","repo":")" + repo + R"(","game":{"name":"G","files":["g.exe"]},
      "sources":[{"repo":"o/tool","ref":")" + kCommit + R"(","dir":"tool"}],
      "setup":{"linux":["sh","setup.sh"]},"play":")" + title + R"(*"})";
  };
  // Runs one build from a new app object and returns the screen it ended on with its log. Nothing
  // but files carries over between calls, so a tool archive reused later must come from the cache
  // folder.
  auto build = [&](const std::string& repo, const std::string& title) {
    std::string name = repo.substr(2);
    vt::writeFile(h.cfg() + "/vessora-launcher/" + name + ".json", "{\"game\": \"" + game + "\"}");
    auto a = vt::makeApp(manifest(repo, title));
    vt::FakeInput in;
    a->attach(&in);
    vt::build(a->s);
    // The app moves on through Update, so each poll calls it before looking at the screen.
    EXPECT_TRUE(vt::waitFor([&] {
      a->Update();
      return a->s.scr != workScreen;
    }, 30));
    return std::make_pair(a->s.scr, vt::readFile(a->s.logPath()));
  };
  auto [failed, log1] = build("o/port", "Port");
  EXPECT_EQ(failed, failScreen);
  EXPECT_NE(log1.find("Downloading o/tool (" + kCommit + ")\nFrom 127.0.0.1:"), std::string::npos) << log1;
  // The setup runs in the port's folder, so this is the ../ok it tests for. Without the file it
  // ended with exit code 3.
  vt::writeFile(h.home() + "/vessora/ok", "");
  auto [retried, log2] = build("o/port", "Port");
  EXPECT_EQ(retried, doneScreen);
  EXPECT_NE(log2.find("Downloading o/tool (" + kCommit + ")\nFrom the cache\n"), std::string::npos) << log2;
  auto [other, log3] = build("o/other", "Other");
  EXPECT_EQ(other, doneScreen);
  EXPECT_NE(log3.find("Downloading o/tool (" + kCommit + ")\nFrom the cache\n"), std::string::npos) << log3;
  EXPECT_EQ(toolRequests.load(), 1);
  EXPECT_EQ(portRequests.load(), 2);  // the port's own archive here has no commit: asked each time
}

TEST(Cache, ALinkAtAnEntrysNameIsNeverFollowed) {
  Env e;
  std::vector<vt::ZipEntry> tree{{"top/a.txt", "from the host"}};
  e.serveZip("/o/p/archive/" + kCommit + ".zip", tree);
  e.go();
  vt::makeZip(e.d / "same.zip", tree);
  struct {
    const char* name;
    std::string target;  // what the link points at: the user's own files
  } cases[] = {
      {"a file of the user's", "the user's own notes"},
      {"an archive of the user's", vt::readFile(e.d / "same.zip")},
  };
  std::string cache = e.d / "cache";
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(cache);
    std::string entry = cache + "/" + cacheKey("o/p", kCommit, ""), target = e.d / ("users/" + std::string(c.name));
    vt::writeFile(target, c.target);
    // Using an entry renews its age, as the eviction order shows. A target dated 400 days back
    // reveals a time that was renewed through the link.
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    std::filesystem::last_write_time(target, old);
    std::filesystem::create_symlink(target, entry);
    int before = e.requests("/o/p/archive/" + kCommit + ".zip");
    FetchOptions o;
    o.cacheDir = cache;
    Error err = fetch("o/p", kCommit, e.d / c.name, o);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(vt::readFile(e.d / (std::string(c.name) + "/a.txt")), "from the host");
    // Holds for the second target too, a valid zip of the very same tree: being a link is enough
    // for the name not to count as an entry.
    EXPECT_EQ(e.requests("/o/p/archive/" + kCommit + ".zip"), before + 1);
    EXPECT_EQ(vt::readFile(target), c.target);
    EXPECT_EQ(std::filesystem::last_write_time(target), old);
    // symlink_status looks at the name itself; plain status would follow a link left there and
    // find a regular file behind it.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry)));  // a real entry now
    // Both cases use the same key, and create_symlink fails where something already stands.
    std::filesystem::remove_all(cache);
  }
}
