// Threads: these tests start background work, so the tsan family runs them too.
// vessora-port serve as a port author uses it: the real tool on real git repositories,
// read over loopback by an HTTP client, the installer's release check and a whole
// terminal build of a small port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "app/app.h"
#include "core/paths.h"
#include "term/term.h"
#include "util.h"

extern char** environ;

using namespace vessora;

namespace {

// git in dir, with dates of its own so that the tags' order is known.
std::string git(const std::string& dir, std::vector<std::string> args, const std::string& date = "2024-01-01T12:00:00") {
  term::Command c = term::MakeCommand("git", std::move(args));
  c.dir = dir;
  c.extraEnv = {{"GIT_AUTHOR_NAME", "A"},      {"GIT_AUTHOR_EMAIL", "a@example.invalid"},
                {"GIT_COMMITTER_NAME", "A"},   {"GIT_COMMITTER_EMAIL", "a@example.invalid"},
                {"GIT_AUTHOR_DATE", date},     {"GIT_COMMITTER_DATE", date},
                {"GIT_CONFIG_NOSYSTEM", "1"},  {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  std::string out;
  auto code = c.Run(&out);
  if (!code || *code != 0) throw std::runtime_error("git failed in " + dir);
  return trimSpace(out);
}

void commit(const std::string& dir, const std::string& date) {
  git(dir, {"add", "-A"}, date);
  git(dir, {"commit", "-q", "-m", "at " + date}, date);
}

// vessora-port itself, its standard output and error in files.
struct Tool {
  vt::TempDir files;
  pid_t pid = -1;
  explicit Tool(const std::vector<std::string>& args) {
    std::vector<std::string> store{VESSORA_PORT_BINARY, "serve"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (files / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (files / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid, VESSORA_PORT_BINARY, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Tool() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // The exit code once it ended by itself; -2 while it still runs after 20 seconds.
  int wait() {
    int st = 0;
    if (!vt::waitFor([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 20)) return -2;
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string out() { return vt::readFile(files / "out"); }
  std::string err() { return vt::readFile(files / "err"); }
  // The base it printed to export, once both lines are there.
  std::string base() {
    std::string want = "export VESSORA_ARCHIVE_BASE=", o;
    vt::waitFor([&] { return (o = out()).find("VESSORA_API_BASE") != std::string::npos; }, 10);
    size_t at = o.find(want);
    if (at == std::string::npos) return "";
    std::string b = o.substr(at + want.size(), o.find('\n', at) - at - want.size());
    EXPECT_NE(o.find("export VESSORA_API_BASE=" + b + "\n"), std::string::npos) << o;
    return b;
  }
};

std::map<std::string, std::string> entries(const std::string& zipBytes) {
  std::map<std::string, std::string> r;
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* src = zip_source_buffer_create(zipBytes.data(), zipBytes.size(), 0, &ze);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
  if (!z) {
    if (src) zip_source_free(src);
    return r;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
      zip_fread(f, data.data(), st.size);
      zip_fclose(f);
    }
    r[st.name] = data;
  }
  zip_close(z);
  return r;
}

// Two repositories: a small port whose setup redraws its lines as build tools do, and a
// toolkit with two tagged releases, a later commit on a branch with a slash.
struct Repos {
  vt::TempDir d;
  std::string port = d / "tiny", kit = d / "kit", firstCommit;
  Repos() {
    vt::writeFile(port + "/setup.sh",
                  "printf '[1/2] Unpacking\\n\\n'\n"
                  "printf '\\r[2/2] Compiling 10 %%\\033[K\\r[2/2] Compiling 100 %%\\033[K\\r\\n'\n"
                  "printf 'Toolkit: %s\\n' \"$(cat ../kit/kit.txt)\"\n"
                  "printf '#!/bin/sh\\necho play\\n' > 'Tiny (vessora).sh'\n",
                  0755);
    git(port, {"init", "-q", "-b", "main"});
    commit(port, "2024-01-01T12:00:00");
    vt::writeFile(kit + "/kit.txt", "kit 1.0");
    git(kit, {"init", "-q", "-b", "main"});
    commit(kit, "2024-01-01T12:00:00");
    firstCommit = git(kit, {"rev-parse", "HEAD"});
    git(kit, {"tag", "v1.0.0"});
    vt::writeFile(kit + "/kit.txt", "kit 1.1");
    commit(kit, "2024-02-01T12:00:00");
    git(kit, {"tag", "v1.1.0"});
    git(kit, {"checkout", "-q", "-b", "feature/x"});
    vt::writeFile(kit + "/kit.txt", "kit x");
    commit(kit, "2024-03-01T12:00:00");
    git(kit, {"checkout", "-q", "main"});
  }
};

}  // namespace

TEST(Serve, ArchivesOfCommitsTagsAndBranches) {
  Repos r;
  Tool t({"o/tiny=" + r.port, "o/kit=" + r.kit});
  std::string base = t.base();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << t.out() << t.err();
  httplib::Client c(base);
  struct {
    std::string path, top, kit;
  } cases[] = {
      {"/o/kit/archive/v1.0.0.zip", "kit-v1.0.0/", "kit 1.0"},
      {"/o/kit/archive/refs/tags/v1.1.0.zip", "kit-refs-tags-v1.1.0/", "kit 1.1"},
      {"/o/kit/archive/feature/x.zip", "kit-feature-x/", "kit x"},
      {"/o/kit/archive/" + r.firstCommit + ".zip", "kit-" + r.firstCommit + "/", "kit 1.0"},
      {"/o/kit/archive/.zip", "kit-HEAD/", "kit 1.1"},  // the installer's own port without a commit
      {"/O/Kit/archive/v1.0.0.zip", "kit-v1.0.0/", "kit 1.0"},  // the host's names ignore case
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto res = c.Get(k.path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/zip");
    auto e = entries(res->body);
    ASSERT_FALSE(e.empty());
    for (auto& [name, data] : e) {
      EXPECT_TRUE(name.starts_with(k.top)) << name;
      EXPECT_EQ(name.find(".git/"), std::string::npos) << name;
    }
    EXPECT_EQ(e[k.top + "kit.txt"], k.kit);
  }
  // A range of an archive is that part of the whole one.
  auto whole = c.Get("/o/kit/archive/v1.0.0.zip");
  auto part = c.Get("/o/kit/archive/v1.0.0.zip", {{"Range", "bytes=10-19"}});
  ASSERT_TRUE(whole && part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, whole->body.substr(10, 10));

  // What no host serves, and what would be an option or a command anywhere else.
  for (std::string p : {"/o/kit/archive/v9.zip", "/o/kit/archive/-v1.0.0.zip", "/o/kit/archive/--output=x.zip",
                        "/o/kit/archive/HEAD~1.zip", "/o/kit/archive/v1.0.0^.zip", "/o/kit/archive/v1.0.0:kit.txt.zip",
                        "/o/kit/archive/%2e%2e/x.zip", "/o/kit/archive/a;touch%20pwned.zip",
                        "/o/kit/archive/$(touch%20pwned).zip", "/o/other/archive/v1.0.0.zip", "/o/kit/archive/v1.0.0",
                        "/o/kit/tarball/v1.0.0.zip", "/"}) {
    auto res = c.Get(p);
    ASSERT_TRUE(res) << p;
    EXPECT_EQ(res->status, 404) << p;
  }
  EXPECT_FALSE(vt::exists(r.kit + "/pwned"));
  EXPECT_FALSE(vt::exists(r.kit + "/x"));
  EXPECT_NE(t.err().find("GET /o/kit/archive/v1.0.0.zip: 200"), std::string::npos) << t.err();

  // Loopback only, and one server a port.
  EXPECT_FALSE(httplib::Client(base.substr(0, base.find("127.0.0.1")) + "127.0.0.2" + base.substr(base.rfind(':')))
                   .Get("/o/kit/archive/v1.0.0.zip"));
  Tool again({"--port", base.substr(base.rfind(':') + 1), "o/kit=" + r.kit});
  EXPECT_EQ(again.wait(), 1);
  EXPECT_NE(again.err().find("cannot listen on 127.0.0.1:"), std::string::npos) << again.err();
}

TEST(Serve, TheReleaseListIsTheTagsNewestFirst) {
  Repos r;
  Tool t({"o/kit=" + r.kit});
  std::string base = t.base();
  ASSERT_FALSE(base.empty()) << t.err();
  httplib::Client c(base);
  auto res = c.Get("/repos/o/kit/releases?per_page=5");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto list = nlohmann::json::parse(res->body);
  ASSERT_EQ(list.size(), 2u) << res->body;
  EXPECT_EQ(list[0]["tag_name"], "v1.1.0");
  EXPECT_EQ(list[0]["html_url"], "https://github.com/o/kit/releases/tag/v1.1.0");
  EXPECT_EQ(list[0]["draft"], false);
  EXPECT_EQ(list[1]["tag_name"], "v1.0.0");
  EXPECT_EQ(nlohmann::json::parse(c.Get("/repos/o/kit/releases?per_page=1")->body).size(), 1u);
  EXPECT_EQ(c.Get("/repos/o/tiny/releases")->status, 404);

  // The installer's own release check against it.
  vt::ScopedEnv api("VESSORA_API_BASE", base);
  EXPECT_EQ(latest("o/kit", "v1.0.0", {}), std::make_pair(std::string("v1.1.0"), std::string("https://github.com/o/kit/releases/tag/v1.1.0")));
  EXPECT_EQ(latest("o/kit", "v1.1.0", {}).first, "");
}

// A release's files as the installer's update fetches them: the plain files right inside
// the folder given for the tag, and nothing through a link, outside it or for another tag.
TEST(Serve, AReleasesFilesFromItsFolder) {
  Repos r;
  vt::TempDir d;
  std::string rel = d / "v1.0.0", sums = "abc  kit-installer-v1.0.0-linux-x86_64\n";
  vt::writeFile(rel + "/SHA256SUMS", sums);
  vt::writeFile(rel + "/SHA256SUMS.minisig", "signature");
  vt::writeFile(rel + "/kit-installer-v1.0.0-linux-x86_64", std::string(100000, 'x'), 0755);
  vt::writeFile(rel + "/.hidden", "hidden");
  vt::writeFile(rel + "/sub/inner", "inner");
  vt::writeFile(d / "secret.txt", "secret");
  std::filesystem::create_symlink(d / "secret.txt", rel + "/outside");
  std::filesystem::create_symlink(rel + "/SHA256SUMS", rel + "/again");
  Tool t({"o/kit=" + r.kit, "o/tiny=" + r.port, "--release", "v1.0.0=" + rel});
  std::string base = t.base();
  ASSERT_FALSE(base.empty()) << t.err();
  httplib::Client c(base);
  std::string at = "/o/kit/releases/download/";
  struct {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {at + "v1.0.0/SHA256SUMS", 200, sums},
      {at + "v1.0.0/SHA256SUMS.minisig", 200, "signature"},
      {at + "v1.0.0/kit-installer-v1.0.0-linux-x86_64", 200, std::string(100000, 'x')},
      {"/O/Kit/releases/download/v1.0.0/SHA256SUMS", 200, sums},  // the host's names ignore case
      {at + "v1.0.0/missing", 404, ""},
      {at + "v1.0.0/", 404, ""},
      {at + "v1.0.0/../secret.txt", 404, ""},
      {at + "v1.0.0/%2e%2e%2fsecret.txt", 404, ""},
      {at + "v1.0.0/..%2Fsecret.txt", 404, ""},
      {at + "v1.0.0/..", 404, ""},
      {at + "v1.0.0/.", 404, ""},
      {at + "v1.0.0/sub", 404, ""},
      {at + "v1.0.0/sub/inner", 404, ""},
      {at + "v1.0.0/.hidden", 404, ""},
      {at + "v1.0.0/outside", 404, ""},  // a link to a file outside the folder
      {at + "v1.0.0/again", 404, ""},    // a link, though to a file inside it
      {at + "v1.1.0/SHA256SUMS", 404, ""},  // a tag given no folder
      {at + "v9/SHA256SUMS", 404, ""},      // no tag at all
      {at + "main/SHA256SUMS", 404, ""},
      {"/o/tiny/releases/download/v1.0.0/SHA256SUMS", 404, ""},  // another repository's
  };
  for (auto& k : cases) {
    auto res = c.Get(k.path);
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << k.path;
    if (k.status == 200) EXPECT_EQ(res->body, k.body) << k.path;
    else EXPECT_EQ(res->body.find("secret"), std::string::npos) << k.path;
  }

  // The release list names those files for the tag, where they are fetched from.
  auto list = nlohmann::json::parse(c.Get("/repos/o/kit/releases")->body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["tag_name"], "v1.1.0");
  EXPECT_TRUE(list[0]["assets"].empty()) << list[0];
  std::vector<std::string> names;
  for (auto& a : list[1]["assets"]) {
    names.push_back(a["name"]);
    auto url = a["browser_download_url"].get<std::string>();
    ASSERT_TRUE(url.starts_with(base + "/")) << url;
    auto res = c.Get(url.substr(base.size()));
    ASSERT_TRUE(res) << url;
    EXPECT_EQ(res->status, 200) << url;
    EXPECT_EQ(res->body.size(), a["size"].get<size_t>()) << url;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"SHA256SUMS", "SHA256SUMS.minisig", "kit-installer-v1.0.0-linux-x86_64"}));
}

// Tags that share a commit (a release re-tagged, a candidate made the release) have no
// order of their own in git: the list gives the highest version first, as the
// installer's release check reads it, and the newest of equal versions first.
TEST(Serve, TheReleaseListIsInTheOrderOfVersions) {
  struct Tag {
    std::string name;
    int commit;  // 0 or 1: the first commit (January) or the second (February)
    bool annotated;
  };
  struct {
    std::vector<Tag> tags;
    std::vector<std::string> listed;
    std::string from, offered;  // the installer's release check from a version
  } cases[] = {
      {{{"v1.2.0", 0, false}, {"v1.3.0", 0, false}}, {"v1.3.0", "v1.2.0"}, "v1.2.0", "v1.3.0"},
      {{{"v1.3.0", 0, false}, {"v1.2.0", 0, false}}, {"v1.3.0", "v1.2.0"}, "v1.2.0", "v1.3.0"},
      {{{"v1.2.0", 0, true}, {"v1.3.0", 0, true}}, {"v1.3.0", "v1.2.0"}, "v1.2.0", "v1.3.0"},
      {{{"v1.10.0", 0, false}, {"v1.9.0", 1, false}}, {"v1.10.0", "v1.9.0"}, "v1.9.0", "v1.10.0"},
      {{{"v1.0.0", 0, false}, {"v2.0.0-rc1", 1, false}, {"v2.0.0", 1, false}}, {"v2.0.0", "v2.0.0-rc1", "v1.0.0"}, "v2.0.0-rc1", "v2.0.0"},
      {{{"v1.1.0", 0, false}, {"v1.0.0", 1, false}}, {"v1.1.0", "v1.0.0"}, "v1.1.0", ""},
      {{{"v1.2", 0, false}, {"v1.2.0", 1, false}, {"v1.1.0", 1, false}}, {"v1.2.0", "v1.2", "v1.1.0"}, "v1.1.0", "v1.2.0"},
  };
  for (auto& k : cases) {
    std::string shownTags;
    for (auto& t : k.tags) shownTags += t.name + "@" + std::to_string(t.commit) + " ";
    SCOPED_TRACE(shownTags);
    vt::TempDir d;
    std::string kit = d / "kit", commits[2];
    vt::writeFile(kit + "/kit.txt", "kit 1");
    git(kit, {"init", "-q", "-b", "main"});
    commit(kit, "2024-01-01T12:00:00");
    commits[0] = git(kit, {"rev-parse", "HEAD"});
    vt::writeFile(kit + "/kit.txt", "kit 2");
    commit(kit, "2024-02-01T12:00:00");
    commits[1] = git(kit, {"rev-parse", "HEAD"});
    for (auto& t : k.tags)
      git(kit, t.annotated ? std::vector<std::string>{"tag", "-a", "-m", t.name, t.name, commits[t.commit]}
                           : std::vector<std::string>{"tag", t.name, commits[t.commit]});
    Tool tool({"o/kit=" + kit});
    std::string base = tool.base();
    ASSERT_FALSE(base.empty()) << tool.err();
    auto res = httplib::Client(base).Get("/repos/o/kit/releases");
    ASSERT_TRUE(res);
    std::vector<std::string> listed;
    for (auto& e : nlohmann::json::parse(res->body)) listed.push_back(e["tag_name"]);
    EXPECT_EQ(listed, k.listed);
    vt::ScopedEnv api("VESSORA_API_BASE", base);
    EXPECT_EQ(latest("o/kit", k.from, {}).first, k.offered) << "from " << k.from;
  }
}

TEST(Serve, ATerminalBuildOfAPortFromIt) {
  Repos r;
  Tool t({"o/tiny=" + r.port, "o/kit=" + r.kit});
  std::string base = t.base();
  ASSERT_FALSE(base.empty()) << t.err();
  vt::FakeHome h;
  vt::ScopedEnv archives("VESSORA_ARCHIVE_BASE", base);
  std::string game = h.home() + "/Games/G";
  vt::writeFile(game + "/g.exe", "the game");
  vt::writeFile(h.cfg() + "/vessora-launcher/tiny.json", "{\"game\": \"" + game + "\"}");
  auto a = vt::makeApp(R"({"title":"Tiny","repo":"o/tiny","game":{"name":"G","files":["g.exe"]},
    "sources":[{"repo":"o/kit","ref":"v1.0.0","dir":"kit"}],
    "setup":{"linux":["sh","setup.sh","{game}"]},"play":"Tiny*"})");
  testing::internal::CaptureStdout();
  int code = runInTerminal(a->s);  // to a file: the way a CI log reads it
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(code, 0) << out << t.err();
  for (std::string want : {"Downloading o/kit (v1.0.0)\n", "[1/2] Unpacking\n", "[2/2] Compiling 10 %\n",
                           "[2/2] Compiling 100 %\n", "Toolkit: kit 1.0\n", "Built. Start it with:\n"})
    EXPECT_NE(out.find(want), std::string::npos) << want << " in\n" << out;
  // Neither the setup's spacing nor its redraws leave an empty line.
  EXPECT_EQ(out.find("\n\n"), std::string::npos) << out;
  EXPECT_FALSE(out.starts_with("\n")) << out;
  // The log keeps every redraw as a line, none of them as an empty one.
  std::string log = vt::readFile(a->s.logPath());
  EXPECT_NE(log.find("\n[2/2] Compiling 10 %\n[2/2] Compiling 100 %\nToolkit"), std::string::npos) << log;
  EXPECT_TRUE(vt::exists(h.home() + "/vessora/tiny/Tiny (vessora).sh"));
  EXPECT_NE(t.err().find("GET /o/tiny/archive/.zip: 200"), std::string::npos) << t.err();
}

TEST(Serve, BadUsageExitsWith2AndSaysWhy) {
  Repos r;
  vt::TempDir plain;
  struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{}, "name at least one repository as OWNER/NAME=DIR"},
      {{"o/kit"}, "\"o/kit\" is not OWNER/NAME=DIR"},
      {{"kit=" + r.kit}, "the repository must be \"owner/name\""},
      {{"o/kit=" + r.kit + "/nope"}, "is not a folder"},
      {{"o/kit=" + plain.path}, plain.path + " is not a git repository"},
      {{"o/kit=" + r.kit, "O/KIT=" + r.port}, "O/KIT is named twice"},
      {{"--port", "70000", "o/kit=" + r.kit}, "--port takes a number from 0 to 65535, not \"70000\""},
      {{"--port=x", "o/kit=" + r.kit}, "not \"x\""},
      {{"o/kit=" + r.kit, "--port"}, "--port needs a number"},
      {{"--verbose", "o/kit=" + r.kit}, "unknown flag \"--verbose\""},
      {{"o/kit=" + r.kit, "--release"}, "--release needs TAG=DIR"},
      {{"--release", "v1.0.0", "o/kit=" + r.kit}, "--release takes TAG=DIR, not \"v1.0.0\""},
      {{"--release", "v1.0.0=" + plain.path + "/nope", "o/kit=" + r.kit}, "--release: \"" + plain.path + "/nope\" is not a folder"},
      {{"--release=v1.0.0^=" + plain.path, "o/kit=" + r.kit}, "--release: \"v1.0.0^\" is not a tag"},
      {{"--release", "v1.0.0=" + plain.path, "--release", "v1.0.0=" + plain.path, "o/kit=" + r.kit}, "v1.0.0 is given twice"},
      {{"--release", "v9=" + plain.path, "o/kit=" + r.kit}, "--release: v9 is not a tag of o/kit (the repository named first)"},
      {{"--release", "v1.0.0=" + plain.path, "o/tiny=" + r.port, "o/kit=" + r.kit}, "v1.0.0 is not a tag of o/tiny"},
  };
  for (auto& c : cases) {
    Tool t(c.args);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(t.wait(), 2);
    EXPECT_NE(t.err().find(c.says), std::string::npos) << t.err();
    EXPECT_NE(t.err().find("usage: vessora-port serve"), std::string::npos) << t.err();
    EXPECT_EQ(t.err().find("fatal:"), std::string::npos) << t.err();  // its own words, not git's
    EXPECT_EQ(t.out(), "");
  }
}

// Only what is published: a branch, a tag, or a commit one of them holds. The author's
// stash, a commit left behind and a remote's branch stay at home, and so does every
// revision expression of git's.
TEST(Serve, OnlyBranchesTagsAndTheCommitsTheyHold) {
  Repos r;
  vt::writeFile(r.kit + "/kit.txt", "secret work");
  git(r.kit, {"stash", "-q"});
  std::string stash = git(r.kit, {"rev-parse", "refs/stash"});
  std::string left = git(r.kit, {"commit-tree", "-m", "left behind", stash + "^{tree}"});
  git(r.kit, {"update-ref", "refs/remotes/o/secret", left});
  git(r.kit, {"update-ref", "refs/notes/secret", left});
  std::string kitX = git(r.kit, {"rev-parse", "feature/x"});
  Tool t({"o/kit=" + r.kit});
  std::string base = t.base();
  ASSERT_FALSE(base.empty()) << t.err();
  httplib::Client c(base);
  struct {
    std::string ref;
    int status;
  } cases[] = {
      {"v1.0.0", 200},
      {"refs/tags/v1.1.0", 200},
      {"main", 200},
      {"refs/heads/feature/x", 200},
      {"HEAD", 200},
      {r.firstCommit, 200},
      {r.firstCommit.substr(0, 12), 200},
      {kitX, 200},
      {"stash", 404},
      {"refs/stash", 404},
      {stash, 404},
      {stash.substr(0, 12), 404},
      {left, 404},
      {left.substr(0, 12), 404},
      {"o/secret", 404},
      {"remotes/o/secret", 404},
      {"refs/remotes/o/secret", 404},
      {"notes/secret", 404},
      {"refs/notes/secret", 404},
      {"heads/main", 404},
      {"HEAD~0", 404},
      {"HEAD@{0}", 404},
      {"stash@{0}", 404},
      {"main@{1}", 404},
      {"v1.0.0^{}", 404},
      {"@", 404},
      {"%3A%2Fleft", 404},  // ":/left", the commit whose message says so
  };
  for (auto& k : cases) {
    auto res = c.Get("/o/kit/archive/" + k.ref + ".zip");
    ASSERT_TRUE(res) << k.ref;
    EXPECT_EQ(res->status, k.status) << k.ref;
    for (auto& [name, data] : entries(res->body)) EXPECT_EQ(data.find("secret"), std::string::npos) << k.ref << ": " << name;
  }
  // The branch checked out is served only while it is one: a HEAD left on a commit of its own is not.
  git(r.kit, {"checkout", "-q", "--detach", left});
  for (std::string p : {"/o/kit/archive/.zip", "/o/kit/archive/HEAD.zip"}) EXPECT_EQ(c.Get(p)->status, 404) << p;
}

// A page whose name was rebound to 127.0.0.1 asks under its own name: only this server's
// own names are answered, and nothing else is served.
TEST(Serve, AnswersOnlyItsOwnHostName) {
  Repos r;
  Tool t({"o/kit=" + r.kit});
  std::string base = t.base();
  ASSERT_FALSE(base.empty()) << t.err();
  std::string port = base.substr(base.rfind(':') + 1);
  httplib::Client c(base);
  struct {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"evil.example:" + port, 403},
      {"evil.example", 403},
      {"127.0.0.1", 403},
      {"localhost", 403},
      {"localhost:1" + port, 403},
      {"127.0.0.1:" + port + ".evil.example", 403},
      {"127.0.0.2:" + port, 403},
      {"[::1]:" + port, 403},
      {"", 403},
  };
  for (auto& k : cases) {
    for (std::string p : {"/o/kit/archive/v1.0.0.zip", "/repos/o/kit/releases"}) {
      auto res = c.Get(p, {{"Host", k.host}});
      ASSERT_TRUE(res) << k.host;
      EXPECT_EQ(res->status, k.status) << k.host << " " << p;
      if (k.status != 200) {
        EXPECT_EQ(res->body.find("tag_name"), std::string::npos) << k.host;
        EXPECT_TRUE(entries(res->body).empty()) << k.host;
      }
    }
  }
}
