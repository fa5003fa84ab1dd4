// What the self-update's tests share: minisign keys and signatures made by minisign
// itself, and a real installer (v1.0.0, stripped as a release's) updated from a release
// server on 127.0.0.1 that serves, withholds or floods a release's files.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/paths.h"
#include "data/manifest.h"
#include "fetch/sha256.h"
#include "server.h"
#include "term/term.h"
#include "update/selfupdate.h"
#include "util.h"

namespace vt::update {

using namespace vessora;

inline std::string sh(const std::string& s) { return "'" + s + "'"; }

// A minisign key pair without a password, made by minisign.
inline void newKey(const std::string& pub, const std::string& sec) {
  vt::output(std::string(VESSORA_MINISIGN) + " -G -W -p " + sh(pub) + " -s " + sh(sec) + " </dev/null >/dev/null 2>&1");
}

// minisign's signature of data (prehashed unless legacy) with the trusted comment.
inline std::string sign(const vt::TempDir& d, const std::string& sec, const std::string& data, const std::string& comment,
                        bool legacy = false) {
  std::string f = d / "signed";
  vt::writeFile(f, data);
  ::unlink((f + ".minisig").c_str());
  vt::output(std::string(VESSORA_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " + sh(sec) + " -m " + sh(f) +
             " -t " + sh(comment) + " </dev/null >/dev/null 2>&1");
  return vt::readFile(f + ".minisig");
}

inline std::string pubLine(const std::string& pubFile) {
  std::string t = vt::readFile(pubFile);
  auto nl = t.find('\n');
  return t.substr(nl + 1, t.find('\n', nl + 1) - nl - 1);
}

// What the local release server serves, and the installer it updates.
struct Release {
  std::string tag = "v2.0.0";  // the release list's newest
  std::map<std::string, std::string> files;  // under /<repo>/releases/download/<tag>/
  size_t cutAt = 0;                          // every answer for the asset breaks off here (0: never)
  // These files are served as this many bytes of junk without a length, the bytes sent
  // counted in sent.
  std::map<std::string, unsigned long long> flood;
  std::atomic<unsigned long long>* sent = nullptr;
  // Called before each answer with what is asked ("list" or a file's name); may wait.
  std::function<void(const std::string&)> pause;
};

// The installers as a release has them: without their debugging sections.
inline std::string strippedBytes(const std::string& path) {
  static std::map<std::string, std::string> done;
  static vt::TempDir dir;
  auto& bytes = done[path];
  if (bytes.empty()) {
    std::string out = dir / baseName(path);
    vt::output("strip -o " + sh(out) + " " + sh(path));
    bytes = vt::readFile(out);
  }
  return bytes;
}

struct UpdateFixture {
  vt::TempDir d;
  // Before the home: the stripped copies' folder lives as long as the process, in the
  // system's temporary folder, never in the home's, which the tests find empty.
  std::string oldBytes = strippedBytes(VESSORA_UPDATE_OLD), newBytes = strippedBytes(VESSORA_UPDATE_NEW);
  vt::FakeHome home;
  Manifest m;
  std::string asset, winAsset, exe;

  UpdateFixture() {
    auto mm = loadManifest();
    EXPECT_TRUE(mm);
    m = *mm;
    asset = assetName(m.name(), "v2.0.0");
    winAsset = m.name() + "-installer-v2.0.0-windows-x64.exe";
    exe = d / "bin/installer";
    vt::writeFile(exe, oldBytes, 0755);
    EXPECT_GT(newBytes.size(), 1000000u);
  }
  std::string sums(const std::string& bytes, bool listed = true) const {
    return sha256("windows") + "  " + winAsset + "\n" + (listed ? sha256(bytes) + "  " + asset + "\n" : "");
  }
  // A good release of bytes as the asset: sums and their signature by the port's key.
  Release release(const std::string& bytes) {
    Release r;
    r.files[asset] = bytes;
    r.files["SHA256SUMS"] = sums(bytes);
    r.files["SHA256SUMS.minisig"] =
        sign(d, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"], "vessora-release v2.0.0 " + winAsset + " " + asset);
    return r;
  }
  // The release server for rel, started, with the installer pointed at it while it lives.
  struct Serving {
    vt::Server s;
    std::optional<vt::ScopedEnv> api, web;
  };
  std::unique_ptr<Serving> serve(const Release& rel) {
    auto sv = std::make_unique<Serving>();
    std::string repo = m.repo;
    sv->s.srv.Get("/repos/" + repo + "/releases", [&](const httplib::Request&, httplib::Response& res) {
      if (rel.pause) rel.pause("list");
      res.set_content(R"([{"tag_name": ")" + rel.tag + R"(", "html_url": "https://example.org/release"}])",
                      "application/json");
    });
    sv->s.srv.Get("/" + repo + "/releases/download/" + rel.tag + R"(/(.+))",
                  [&](const httplib::Request& req, httplib::Response& res) {
                    std::string name = req.matches[1];
                    if (rel.pause) rel.pause(name);
                    if (auto fl = rel.flood.find(name); fl != rel.flood.end())
                      return res.set_chunked_content_provider(
                          "application/octet-stream", [&rel, n = fl->second](size_t off, httplib::DataSink& sink) {
                            if (off >= n) {
                              sink.done();
                              return true;
                            }
                            static const std::string junk(1 << 16, 'j');
                            size_t k = std::min<size_t>(junk.size(), n - off);
                            if (!sink.write(junk.data(), k)) return false;
                            if (rel.sent) *rel.sent += k;
                            return true;
                          });
                    auto it = rel.files.find(name);
                    if (it == rel.files.end()) {
                      res.status = 404;
                      return;
                    }
                    const std::string& body = it->second;
                    size_t cut = name == asset ? rel.cutAt : 0;
                    if (!cut) return res.set_content(body, "application/octet-stream");
                    res.set_content_provider(body.size(), "application/octet-stream",
                                             [&body, cut](size_t off, size_t len, httplib::DataSink& sink) {
                                               if (off >= cut) return false;
                                               sink.write(body.data() + off, std::min(len, cut - off));
                                               return true;
                                             });
                  });
    sv->s.start();
    sv->api.emplace("VESSORA_API_BASE", sv->s.base());
    sv->web.emplace("VESSORA_ARCHIVE_BASE", sv->s.base());
    return sv;
  }
  // Runs the installer at exe with args (a server running): exit code and output.
  std::pair<int, std::string> runExe(std::vector<std::string> args) {
    std::string out;
    auto code = term::MakeCommand(exe, std::move(args)).Run(&out);
    return {code ? *code : -1, out};
  }
  // Runs the installer at exe with args while the server serves rel; exit code and output.
  std::pair<int, std::string> run(const Release& rel, std::vector<std::string> args) {
    auto sv = serve(rel);
    return runExe(std::move(args));
  }
  std::string selfTest() {
    std::string out;
    auto code = term::MakeCommand(exe, {"--self-test"}).Run(&out);
    return code && *code == 0 ? trimSpace(out) : "failed";
  }
};

}  // namespace vt::update
