// vessora-port serve: each git repository's commits and tags as zip archives at the
// archive host's addresses, its tags as a release list and the releases' files given for
// them, on loopback only.
#include "port/serve.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "port/rules.h"
#include "term/term.h"

namespace vessora::port {

namespace {

const char* usage =
    "usage: vessora-port serve [--port N] [--release TAG=DIR]... OWNER/NAME=DIR...\n"
    "  serves each git repository DIR as OWNER/NAME on 127.0.0.1: its commits, branches\n"
    "  and tags as source archives, its tags as the release list; N 0 (the default) takes\n"
    "  a free port. --release gives the first repository's tag TAG the plain files of\n"
    "  the folder DIR as its release's files (SHA256SUMS, its signature, the installers).\n"
    "  Prints the environment the installer needs to use it.\n";

struct Repo {
  std::string name;  // "owner/name" as given
  std::string dir;   // the repository's folder, absolute
};

// The releases' files: a folder for each tag of the first repository named.
struct Releases {
  std::string repo;                        // lower-case "owner/name"
  std::map<std::string, std::string> dirs;  // by tag, absolute
};

// git in the repository's folder, its standard output kept; its standard error reaches
// the author's terminal unless quiet. The arguments reach git as they are: no shell reads them.
bool git(const Repo& r, std::vector<std::string> args, std::string& out, bool quiet = false) {
  term::Command c = term::MakeCommand("git", std::move(args));
  c.dir = r.dir;
  c.quiet = quiet;
  auto code = c.Run(&out);
  return code && *code == 0;
}

bool hexName(const std::string& s) {
  return (s.size() == 40 || s.size() == 64) &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The commit a name resolves to, or empty: git reads the name as it is, so it must be
// one that refProblem let through (no revision expression of git's) or a commit's digits.
std::string resolve(const Repo& r, const std::string& name) {
  std::string out;
  if (!git(r, {"rev-parse", "--verify", "--quiet", "--end-of-options", name + "^{commit}"}, out)) return "";
  out = trimSpace(out);
  return hexName(out) ? out : "";
}

// Whether a branch or a tag holds the commit: nothing else is published, neither the
// stash nor a commit left behind, nor what only a remote's or a note's ref holds.
bool published(const Repo& r, const std::string& commit) {
  std::string out;
  return git(r, {"for-each-ref", "--count=1", "--format=%(refname)", "--contains", commit, "refs/heads/", "refs/tags/"},
             out) &&
         !trimSpace(out).empty();
}

bool hexDigits(const std::string& s) {
  return s.size() >= 4 && s.size() <= 64 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// The commit a ref of a request names, or empty. Only names a host takes get as far as
// git, never one that reads as an option. A name is a tag's or a branch's (in full, or
// short as git takes it, the tag first), or a commit's digits; the empty ref is the branch
// checked out (as "HEAD" is). Whatever commit it comes to, a branch or a tag must hold it.
std::string commitOf(const Repo& r, const std::string& ref) {
  if (!ref.empty() && (refProblem(ref) || ref.starts_with('-'))) return "";
  std::string commit;
  if (ref.empty() || ref == "HEAD")
    commit = resolve(r, "HEAD");
  else if (ref.starts_with("refs/"))
    commit = ref.starts_with("refs/heads/") || ref.starts_with("refs/tags/") ? resolve(r, ref) : "";
  else {
    commit = resolve(r, "refs/tags/" + ref);
    if (commit.empty()) commit = resolve(r, "refs/heads/" + ref);
    if (commit.empty() && hexDigits(ref)) commit = resolve(r, ref);
  }
  return !commit.empty() && published(r, commit) ? commit : "";
}

// A name a release's file may have: one plain name, not hidden, nothing a path or a
// terminal would read as more than a name.
bool releaseFileName(const std::string& n) {
  return !n.empty() && n[0] != '.' && validUTF8(n) == n &&
         std::none_of(n.begin(), n.end(), [](char c) {
           return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
         });
}

// The plain files of a release's folder with their sizes, by name; a link, a folder or
// anything else there is not one of them.
std::vector<std::pair<std::string, unsigned long long>> releaseFiles(const std::string& dir) {
  std::vector<std::pair<std::string, unsigned long long>> r;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(pathOf(dir), ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string name = utf8Of(it->path().filename());
    if (!releaseFileName(name)) continue;
    PathFacts f = factsAt(dir + "/" + name);
    if (f.kind == PathFacts::file) r.emplace_back(name, f.size);
  }
  std::sort(r.begin(), r.end());
  return r;
}

// One file of a release, as the host serves /<owner>/<name>/releases/download/<tag>/<file>:
// only a plain file right inside the tag's folder, opened without following a link.
void releaseFile(const Releases& rel, const std::string& repo, const std::string& tag, const std::string& name,
                 httplib::Response& s) {
  auto notFound = [&s] {
    s.status = 404;
    s.set_content("Not Found\n", "text/plain");
  };
  auto it = rel.dirs.find(tag);
  if (lower(repo) != rel.repo || it == rel.dirs.end() || !releaseFileName(name)) return notFound();
  auto f = File::openRead(it->second + "/" + name);
  if (!f) return notFound();
  std::string body;
  char buf[1 << 16];
  for (;;) {
    auto n = f->read(buf, sizeof buf);
    if (!n) return notFound();
    if (*n == 0) break;
    body.append(buf, *n);
  }
  s.set_header("Content-Disposition", "attachment; filename=" + name);
  s.set_content(std::move(body), "application/octet-stream");
}

// Tags, the highest version first as the installer's release check reads them (two tags
// on one commit are told apart only so), each with the files given for it as its assets;
// drafts never: a tag is published.
std::string releaseList(const Repo& r, size_t perPage, const Releases& rel, const std::string& base) {
  std::string out;
  auto list = nlohmann::json::array();
  if (!git(r, {"for-each-ref", "--sort=-creatordate", "--format=%(refname)", "refs/tags/"}, out)) return list.dump();
  std::vector<std::string> tags;
  for (auto& line : splitAt(out, "\n"))
    if (line.starts_with("refs/tags/")) tags.push_back(line.substr(10));
  // Tags of one version (v1.2 and v1.2.0) stay newest first.
  std::stable_sort(tags.begin(), tags.end(), [](auto& a, auto& b) { return compareVersions(a, b) > 0; });
  if (tags.size() > perPage) tags.resize(perPage);
  for (auto& tag : tags) {
    auto assets = nlohmann::json::array();
    if (auto d = rel.dirs.find(tag); d != rel.dirs.end() && lower(r.name) == rel.repo)
      for (auto& [name, size] : releaseFiles(d->second))
        assets.push_back({{"name", name},
                          {"size", size},
                          {"state", "uploaded"},
                          {"content_type", "application/octet-stream"},
                          {"browser_download_url", base + "/" + r.name + "/releases/download/" + tag + "/" + name}});
    // The page the release will have once published: the installer announces https pages only.
    list.push_back({{"tag_name", tag},
                    {"name", tag},
                    {"html_url", "https://github.com/" + r.name + "/releases/tag/" + tag},
                    {"draft", false},
                    {"prerelease", false},
                    {"assets", assets}});
  }
  return list.dump(2);
}

// A request's path for the terminal: no control character of it reaches the screen.
std::string shown(const std::string& s) {
  std::string r = validUTF8(s);
  for (auto& c : r)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return r;
}

// Whether a request's Host names this server: 127.0.0.1 or localhost with its port (the
// port left out only where it is the default one).
bool ownHost(const std::string& host, int port) {
  std::string h = lower(host), p = ":" + std::to_string(port);
  for (std::string name : {"127.0.0.1", "localhost"})
    if (h == name + p || (port == 80 && h == name)) return true;
  return false;
}

int bad(const std::string& why) {
  std::fprintf(stderr, "vessora-port serve: %s\n%s", why.c_str(), usage);
  return 2;
}

}  // namespace

std::string archiveTop(const std::string& name, const std::string& ref) {
  std::string r = ref.empty() ? "HEAD" : ref;
  std::replace(r.begin(), r.end(), '/', '-');
  return name + "-" + r;
}

int serve(const std::vector<std::string>& args) {
  int port = 0;
  std::map<std::string, Repo> repos;  // by the lower-case name: the host's names ignore case
  std::vector<std::string> order;
  Releases rel;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(usage, stdout);
      return 0;
    }
    if (a == "--port" || a.starts_with("--port=")) {
      if (a == "--port" && i + 1 == args.size()) return bad("--port needs a number");
      std::string v = a == "--port" ? args[++i] : a.substr(7);
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (v.empty() || ec != std::errc() || end != v.data() + v.size() || port < 0 || port > 65535)
        return bad("--port takes a number from 0 to 65535, not \"" + v + "\"");
      continue;
    }
    if (a == "--release" || a.starts_with("--release=")) {
      if (a == "--release" && i + 1 == args.size()) return bad("--release needs TAG=DIR");
      std::string v = a == "--release" ? args[++i] : a.substr(10);
      auto eq = v.find('=');
      if (eq == std::string::npos) return bad("--release takes TAG=DIR, not \"" + v + "\"");
      std::string tag = v.substr(0, eq), dir = v.substr(eq + 1);
      if (tag.empty() || tag.starts_with('-') || refProblem(tag)) return bad("--release: \"" + tag + "\" is not a tag");
      if (rel.dirs.contains(tag)) return bad("--release: " + tag + " is given twice");
      if (dir.empty() || !isDir(dir)) return bad("--release: \"" + dir + "\" is not a folder");
      std::error_code ec;
      auto abs = std::filesystem::absolute(pathOf(dir), ec);
      if (ec) return bad("\"" + dir + "\": " + ec.message());
      rel.dirs[tag] = cleanPath(utf8Of(abs));
      continue;
    }
    if (a.starts_with('-')) return bad("unknown flag \"" + a + "\"");
    auto eq = a.find('=');
    if (eq == std::string::npos) return bad("\"" + a + "\" is not OWNER/NAME=DIR");
    Repo r{a.substr(0, eq), a.substr(eq + 1)};
    if (auto why = repoProblem(r.name)) return bad("the repository " + *why);
    if (repos.contains(lower(r.name))) return bad(r.name + " is named twice");
    if (r.dir.empty() || !isDir(r.dir)) return bad("\"" + r.dir + "\" is not a folder");
    std::error_code ec;
    auto abs = std::filesystem::absolute(pathOf(r.dir), ec);
    if (ec) return bad("\"" + r.dir + "\": " + ec.message());
    r.dir = cleanPath(utf8Of(abs));
    order.push_back(lower(r.name));
    repos[lower(r.name)] = r;
  }
  if (repos.empty()) return bad("name at least one repository as OWNER/NAME=DIR");
  if (plat::lookPath("git").empty()) {
    std::fprintf(stderr, "vessora-port serve: git is not installed (or not on PATH)\n");
    return 1;
  }
  for (auto& [key, r] : repos) {
    std::string out;
    // Quiet: git's own "fatal: not a git repository" would only say this first.
    if (!git(r, {"rev-parse", "--git-dir"}, out, true)) return bad(r.dir + " is not a git repository");
  }
  // The releases are the port's own, and the port is the repository named first.
  rel.repo = order.front();
  for (auto& [tag, dir] : rel.dirs)
    if (resolve(repos[rel.repo], "refs/tags/" + tag).empty())
      return bad("--release: " + tag + " is not a tag of " + repos[rel.repo].name + " (the repository named first)");

  httplib::Server srv;
  // One server a port: the library's default would let a second one share it (and take
  // half of the requests), where the author should hear that the port is taken.
  srv.set_socket_options([](auto sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  });
  // No validator (ETag, Last-Modified) is sent: a branch moves, so a download is never
  // resumed from a range that may belong to another archive; it starts again.
  std::string base;  // known once the port is bound, before the first request
  srv.Get(R"(/.*)", [&repos, &rel, &base](const httplib::Request& q, httplib::Response& s) {
    auto notFound = [&s] {
      s.status = 404;
      s.set_content("Not Found\n", "text/plain");
    };
    auto parts = splitAt(q.path.substr(q.path.empty() ? 0 : 1), "/");
    // /repos/<owner>/<name>/releases
    if (parts.size() == 4 && parts[0] == "repos" && parts[3] == "releases") {
      auto it = repos.find(lower(parts[1] + "/" + parts[2]));
      if (it == repos.end()) return notFound();
      size_t perPage = 30;
      if (q.has_param("per_page")) {
        std::string v = q.get_param_value("per_page");
        size_t n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec == std::errc() && end == v.data() + v.size()) perPage = std::clamp<size_t>(n, 1, 100);
      }
      s.set_content(releaseList(it->second, perPage, rel, base), "application/json");
      return;
    }
    // /<owner>/<name>/releases/download/<tag>/<file>, where the tag may hold slashes
    if (parts.size() >= 6 && parts[2] == "releases" && parts[3] == "download") {
      std::string tag;
      for (size_t i = 4; i + 1 < parts.size(); i++) tag += (i > 4 ? "/" : "") + parts[i];
      return releaseFile(rel, parts[0] + "/" + parts[1], tag, parts.back(), s);
    }
    // /<owner>/<name>/archive/<ref>.zip, where the ref may hold slashes
    if (parts.size() < 4 || parts[2] != "archive" || !parts.back().ends_with(".zip")) return notFound();
    auto it = repos.find(lower(parts[0] + "/" + parts[1]));
    if (it == repos.end()) return notFound();
    std::string ref;
    for (size_t i = 3; i < parts.size(); i++) ref += (i > 3 ? "/" : "") + parts[i];
    ref.resize(ref.size() - 4);
    std::string commit = commitOf(it->second, ref);
    if (commit.empty()) return notFound();
    std::string top = archiveTop(baseName(it->second.name), ref), zip;
    if (!git(it->second, {"archive", "--format=zip", "--prefix=" + top + "/", commit}, zip)) {
      s.status = 500;
      s.set_content("git archive failed\n", "text/plain");
      return;
    }
    // The status is left to the server: 206 for a range, 200 otherwise.
    s.set_header("Content-Disposition", "attachment; filename=" + top + ".zip");
    s.set_content(std::move(zip), "application/zip");
  });
  srv.set_logger([](const httplib::Request& q, const httplib::Response& s) {
    std::fprintf(stderr, "%s %s: %d, %zu bytes\n", q.method.c_str(), shown(q.path).c_str(), s.status, s.body.size());
  });

  int bound = port ? (srv.bind_to_port("127.0.0.1", port) ? port : -1) : srv.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::fprintf(stderr, "vessora-port serve: cannot listen on 127.0.0.1:%d (another server may be there)\n", port);
    return 1;
  }
  // Only a request to this server by its own name: a page the author has open may have its
  // name rebound to 127.0.0.1, and its requests then come here under that name.
  srv.set_pre_routing_handler([bound](const httplib::Request& q, httplib::Response& s) {
    if (ownHost(q.get_header_value("Host"), bound)) return httplib::Server::HandlerResponse::Unhandled;
    s.status = 403;
    s.set_content("Forbidden: ask for 127.0.0.1:" + std::to_string(bound) + " or localhost:" + std::to_string(bound) + "\n",
                  "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  base = "http://127.0.0.1:" + std::to_string(bound);
  for (auto& key : order)
    std::fprintf(stderr, "Serving %s from %s (what is committed there)\n", repos[key].name.c_str(), repos[key].dir.c_str());
  for (auto& [tag, dir] : rel.dirs)
    std::fprintf(stderr, "Serving the files of %s's release %s from %s\n", repos[rel.repo].name.c_str(), tag.c_str(), dir.c_str());
  std::fprintf(stderr, "Ctrl+C ends it. For the installer:\n");
  std::printf("export VESSORA_ARCHIVE_BASE=%s\nexport VESSORA_API_BASE=%s\n", base.c_str(), base.c_str());
  std::fflush(stdout);
  return srv.listen_after_bind() ? 0 : 1;
}

}  // namespace vessora::port
