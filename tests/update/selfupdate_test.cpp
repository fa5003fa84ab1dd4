// The installer's update of itself: minisign signatures made by minisign itself and read
// back, and whole updates of a real installer (v1.0.0 to v2.0.0) from a release server on
// 127.0.0.1, the good one and every way one must be refused with the old file untouched.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>

#include "data/manifest.h"
#include "core/paths.h"
#include "update/selfupdate.h"
#include "fetch/sha256.h"
#include "update/signature.h"
#include "server.h"
#include "session/view.h"
#include "term/term.h"
#include "util.h"

using namespace vessora;

namespace {

std::string sh(const std::string& s) { return "'" + s + "'"; }

// A minisign key pair without a password, made by minisign.
void newKey(const std::string& pub, const std::string& sec) {
  vt::output(std::string(VESSORA_MINISIGN) + " -G -W -p " + sh(pub) + " -s " + sh(sec) + " </dev/null >/dev/null 2>&1");
}

// minisign's signature of data (prehashed unless legacy) with the trusted comment.
std::string sign(const vt::TempDir& d, const std::string& sec, const std::string& data, const std::string& comment,
                 bool legacy = false) {
  std::string f = d / "signed";
  vt::writeFile(f, data);
  ::unlink((f + ".minisig").c_str());
  vt::output(std::string(VESSORA_MINISIGN) + " -S " + (legacy ? "-l " : "") + "-s " + sh(sec) + " -m " + sh(f) +
             " -t " + sh(comment) + " </dev/null >/dev/null 2>&1");
  return vt::readFile(f + ".minisig");
}

std::string pubLine(const std::string& pubFile) {
  std::string t = vt::readFile(pubFile);
  auto nl = t.find('\n');
  return t.substr(nl + 1, t.find('\n', nl + 1) - nl - 1);
}

}  // namespace

TEST(Signature, MinisignsOwnSignaturesAndEveryWayOneFails) {
  vt::TempDir d;
  newKey(d / "k.pub", d / "k.sec");
  newKey(d / "other.pub", d / "other.sec");
  std::string data = "0123abcd  file\n", key = pubLine(d / "k.pub");
  ASSERT_FALSE(key.empty());
  std::string hashed = sign(d, d / "k.sec", data, "vessora-release v2.0.0 a b");
  std::string legacy = sign(d, d / "k.sec", data, "plain one", true);
  // "ED" (prehashed, minisign's default) and "Ed" begin their base64 with RU and RW.
  ASSERT_NE(hashed.find("\nRU"), std::string::npos) << hashed;
  ASSERT_NE(legacy.find("\nRW"), std::string::npos) << legacy;
  // The trusted comment changed after signing: its own signature no longer holds.
  std::string comment = hashed;
  comment.replace(comment.find("v2.0.0"), 6, "v9.0.0");
  std::string junk = "untrusted comment: x\nnot base64\ntrusted comment: y\nAAAA\n";
  struct Case {
    const char* name;
    std::string data, sig;
    std::vector<std::string> keys;
    const char* says;  // empty: good, with this trusted comment
    const char* comment;
  } cases[] = {
      {"prehashed", data, hashed, {key}, "", "vessora-release v2.0.0 a b"},
      {"legacy", data, legacy, {key}, "", "plain one"},
      {"the whole .pub file as the key", data, hashed, {vt::readFile(d / "k.pub")}, "", "vessora-release v2.0.0 a b"},
      {"the trusted key among others", data, hashed, {pubLine(d / "other.pub"), key}, "", "vessora-release v2.0.0 a b"},
      {"one byte changed", "0123abce  file\n", hashed, {key}, "does not match the file", ""},
      {"legacy, one byte changed", "0123abce  file\n", legacy, {key}, "does not match the file", ""},
      {"trusted comment changed", data, comment, {key}, "trusted comment does not match", ""},
      {"another key", data, hashed, {pubLine(d / "other.pub")}, "which this installer does not trust", ""},
      {"no key", data, hashed, {}, "which this installer does not trust", ""},
      {"a broken key only", data, hashed, {"RWQ"}, "which this installer does not trust", ""},
      {"not a signature", data, junk, {key}, "not a minisign signature", ""},
      {"empty", data, "", {key}, "not a minisign signature", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = checkSignature(c.data, c.sig, c.keys);
    if (*c.says) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find(c.says), std::string::npos) << r.error().message();
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->trustedComment, c.comment);
      EXPECT_NE(vt::readFile(d / "k.pub").find(r->keyId), std::string::npos) << "the id minisign prints";
    }
  }
  EXPECT_FALSE(parseMinisignKey("RWQxyz"));
  EXPECT_FALSE(parseMinisignKey(""));
}

TEST(SelfUpdate, VersionsSumsAndClaims) {
  struct V {
    const char *a, *b;
    int want;
  } vs[] = {{"v1.10.0", "v1.9.2", 1}, {"v2.0.0", "v2.0.0", 0}, {"v2.0.0", "v2.0.0-rc1", 1}, {"v2.0", "v2.0.0", 0},
            {"v0.9.0", "v1.0.0", -1}, {"1.2.0", "v1.1.0", 1},     {"nightly", "v0.0.1", -1}, {"v1.0.0", "", 1}};
  for (auto& v : vs) {
    EXPECT_EQ(compareVersions(v.a, v.b), v.want) << v.a << " vs " << v.b;
    EXPECT_EQ(compareVersions(v.b, v.a), -v.want) << v.b << " vs " << v.a;
  }
  std::string a(64, 'a'), b(64, 'B');
  std::string sums = a + "  x-linux\r\n" + b + " *x.exe\n" + "zz" + a.substr(2) + "  bad\n" + a + " x-short\n";
  EXPECT_EQ(sumFor(sums, "x-linux"), a);
  EXPECT_EQ(sumFor(sums, "x.exe"), std::string(64, 'b'));
  EXPECT_EQ(sumFor(sums, "bad"), "");      // not hexadecimal
  EXPECT_EQ(sumFor(sums, "x-short"), "");  // one blank: not sha256sum's form
  EXPECT_EQ(sumFor(sums, "x"), "");
  auto c = claimOf("vessora-release v2.0.0 a.exe b");
  EXPECT_EQ(c.tag, "v2.0.0");
  EXPECT_EQ(c.files, (std::vector<std::string>{"a.exe", "b"}));
  EXPECT_EQ(claimOf("release v2.0.0 a").tag, "");
  for (const char* good : {"v1.2.3", "1.2", "V10", "v2.0.0-rc1", "v2.0.0-rc.1-x"}) EXPECT_TRUE(plainVersion(good)) << good;
  for (const char* bad : {"", "v", "nightly", "v1.", "v1..2", ".1", "v1.2-", "v1.2 ", "v1.2+b", "v1.2-r\x1b[2J", "v1/2"})
    EXPECT_FALSE(plainVersion(bad)) << bad;
  EXPECT_FALSE(plainVersion("v1." + std::string(70, '1')));
  EXPECT_EQ(claimOf("vessora-release").tag, "");
}

namespace {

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
std::string strippedBytes(const std::string& path) {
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
  vt::FakeHome home;
  Manifest m;
  std::string oldBytes = strippedBytes(VESSORA_UPDATE_OLD), newBytes = strippedBytes(VESSORA_UPDATE_NEW);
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

}  // namespace

TEST(SelfUpdate, AGoodUpdateReplacesTheExecutableAndGoingBackRestoresIt) {
  UpdateFixture f;
  ASSERT_FALSE(f.asset.empty());
  auto [code, out] = f.run(f.release(f.newBytes), {"-update"});
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("is now v2.0.0"), std::string::npos) << out;
  EXPECT_TRUE(vt::readFile(f.exe) == f.newBytes) << "the new release in the executable's place";
  EXPECT_TRUE(vt::readFile(previousPath(f.exe)) == f.oldBytes) << "the old one kept";
  EXPECT_FALSE(vt::exists(newPath(f.exe)));
  EXPECT_EQ(f.selfTest(), "v2.0.0");
  // Asked again, the installer that is now v2.0.0 finds nothing newer and changes nothing.
  auto again = f.run(f.release(f.newBytes), {"-update"});
  EXPECT_EQ(again.first, 0) << again.second;
  EXPECT_NE(again.second.find("No newer release than v2.0.0"), std::string::npos) << again.second;

  auto back = goBack(f.exe, "v2.0.0");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, "v1.0.0");
  EXPECT_TRUE(vt::readFile(f.exe) == f.oldBytes);
  EXPECT_FALSE(vt::exists(previousPath(f.exe)));
  EXPECT_EQ(f.selfTest(), "v1.0.0");
  EXPECT_FALSE(goBack(f.exe, "v1.0.0")) << "nothing left to go back to";
}

TEST(SelfUpdate, EveryBadReleaseLeavesTheOldExecutableAsItWas) {
  UpdateFixture f;
  vt::TempDir keys;
  newKey(keys / "other.pub", keys / "other.sec");
  std::string comment = "vessora-release v2.0.0 " + f.winAsset + " " + f.asset;
  struct Case {
    const char* name;
    std::function<void(Release&)> spoil;
    int code;
    const char* says;
  } cases[] = {
      {"bad signature",
       [&](Release& r) { r.files["SHA256SUMS.minisig"] = sign(keys, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"] + "x", comment); },
       1, "the signature does not match the file"},
      {"a key not in the manifest",
       [&](Release& r) { r.files["SHA256SUMS.minisig"] = sign(keys, keys / "other.sec", r.files["SHA256SUMS"], comment); },
       1, "which this installer does not trust"},
      {"no signature", [&](Release& r) { r.files.erase("SHA256SUMS.minisig"); }, 1, "404"},
      {"a tampered asset", [&](Release& r) { r.files[f.asset][r.files[f.asset].size() / 2] ^= 1; }, 1,
       "does not match its sum in SHA256SUMS"},
      {"SHA256SUMS without the asset",
       [&](Release& r) {
         r.files["SHA256SUMS"] = f.sums(f.newBytes, false);
         r.files["SHA256SUMS.minisig"] = sign(keys, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"], comment);
       },
       1, "does not list"},
      {"a trusted comment without the asset",
       [&](Release& r) {
         r.files["SHA256SUMS.minisig"] =
             sign(keys, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"], "vessora-release v2.0.0 " + f.winAsset);
       },
       1, "does not name"},
      {"a downgrade", [&](Release& r) { r.tag = "v0.9.0"; }, 0, "No newer release than v1.0.0"},
      {"an older release's signed list under the new tag",
       [&](Release& r) {
         r.files["SHA256SUMS.minisig"] = sign(keys, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"],
                                              "vessora-release v0.9.0 " + f.winAsset + " " + f.asset);
       },
       1, "The signature is for release v0.9.0, not v2.0.0"},
      {"a signed comment that would drive the terminal",
       [&](Release& r) {
         r.files["SHA256SUMS.minisig"] = sign(keys, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"],
                                              "vessora-release v0.9.0\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31m " + f.asset);
       },
       1, "The signature is for release v0.9.0\uFFFD]0;owned\uFFFD\uFFFD[2J\uFFFD31m, not v2.0.0"},
      {"a truncated download", [&](Release& r) { r.cutAt = r.files[f.asset].size() / 2; }, 1, ""},
      {"a new executable whose self-test fails",
       [&](Release& r) {
         r = f.release("#!/bin/sh\necho v2.0.0\nexit 3\n");
       },
       1, "self-test failed (exit code 3)"},
      {"a new executable that says another version",
       [&](Release& r) { r = f.release("#!/bin/sh\necho v2.0.1\n"); }, 1, "says it is v2.0.1, not v2.0.0"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Release r = f.release(f.newBytes);
    c.spoil(r);
    auto [code, out] = f.run(r, {"-update"});
    EXPECT_EQ(code, c.code) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no escape sequence from the network reaches the terminal";
    if (c.code) {
      EXPECT_NE(out.find("is unchanged"), std::string::npos) << out;
    }
    EXPECT_TRUE(vt::readFile(f.exe) == f.oldBytes) << "byte for byte the old file";
    EXPECT_FALSE(vt::exists(newPath(f.exe)));
    EXPECT_FALSE(vt::exists(previousPath(f.exe)));
    EXPECT_EQ(f.selfTest(), "v1.0.0");
  }
}

TEST(SelfUpdate, TurnedOffOrWithoutAKeyNothingIsAsked) {
  UpdateFixture f;
  {
    vt::ScopedEnv off("VESSORA_NO_UPDATE", "1");
    auto [code, out] = f.run(f.release(f.newBytes), {"-update"});
    EXPECT_EQ(code, 1);
    EXPECT_NE(out.find("turned off"), std::string::npos) << out;
  }
  vt::writeFile(f.home.cfg() + "/vessora-launcher/" + f.m.name() + ".json", R"({"selfUpdate": false})");
  auto [code, out] = f.run(f.release(f.newBytes), {"-update"});
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("turned off"), std::string::npos) << out;
  EXPECT_TRUE(vt::readFile(f.exe) == f.oldBytes);
  // The test build's own installer embeds a manifest without updateKeys.
  std::string mine;
  auto c = term::MakeCommand(VESSORA_BINARY, {"-update"}).Run(&mine);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, 1);
}

// A folder the installer cannot write (a read-only mount here): nothing downloaded, the
// release page named instead, the old file as it was.
TEST(SelfUpdate, AnUnwritableFolderGetsTheReleasePage) {
  UpdateFixture f;
  Release rel = f.release(f.newBytes);
  std::string dir = dirName(f.exe);
  std::string out;
  auto verdict = vt::inPrivateMounts([&] {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return false;
    auto [code, text] = f.run(rel, {"-update"});  // the server starts in this child
    std::fprintf(stderr, "%s", text.c_str());
    return code == 1 && text.find("cannot be written") != std::string::npos &&
           text.find("https://example.org/release") != std::string::npos && vt::readFile(f.exe) == f.oldBytes &&
           !vt::exists(newPath(f.exe));
  });
  if (!verdict) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_TRUE(*verdict);
  EXPECT_TRUE(vt::readFile(f.exe) == f.oldBytes);
}

// Every file of a release is bounded while it comes: the signed list and its signature at
// what is read of them, the installer at what an installer can be. Nothing is left.
TEST(SelfUpdate, DownloadsStopAtTheirBound) {
  UpdateFixture f;
  struct Case {
    std::string file;
    unsigned long long bound;
  } cases[] = {
      {"SHA256SUMS", 1 << 20},
      {"SHA256SUMS.minisig", 1 << 20},
      {f.asset, maxInstallerBytes},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::atomic<unsigned long long> sent{0};
    Release r = f.release(f.newBytes);
    r.flood[c.file] = c.bound + (64ull << 20);
    r.sent = &sent;
    auto [code, out] = f.run(r, {"-update"});
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find(c.file + " grew past " + megabytes(c.bound)), std::string::npos) << out;
    // What sockets hold on the way is sent too, but never the flood.
    EXPECT_LT(sent.load(), c.bound + (16ull << 20));
    EXPECT_TRUE(vt::readFile(f.exe) == f.oldBytes);
    EXPECT_FALSE(vt::exists(newPath(f.exe)));
    EXPECT_EQ(vt::listDir(f.home.tmp()), std::vector<std::string>{}) << "nothing left in the temporary folder";
  }
}

// A file put in place of <exe>.new after its sum held (here by the new installer's own
// self-test, at the moment another user could): it is neither put in place nor removed.
TEST(SelfUpdate, ANewFileSwappedAfterItsCheckIsNotPutInPlace) {
  UpdateFixture f;
  std::string swap = "#!/bin/sh\nprintf '#!/bin/sh\\necho v2.0.0\\n' > \"$0.x\"\nchmod 755 \"$0.x\"\nmv \"$0.x\" \"$0\"\necho v2.0.0\n";
  auto [code, out] = f.run(f.release(swap), {"-update"});
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find(newPath(f.exe) + " was changed by someone else while it was checked."), std::string::npos) << out;
  EXPECT_NE(out.find("is unchanged"), std::string::npos) << out;
  EXPECT_TRUE(vt::readFile(f.exe) == f.oldBytes);
  EXPECT_FALSE(vt::exists(previousPath(f.exe)));
  EXPECT_EQ(vt::readFile(newPath(f.exe)), "#!/bin/sh\necho v2.0.0\n") << "another's file is not the installer's to remove";
}

// A folder other users may change: they could swap the file between its check and its
// start, so the installer does not update itself there and downloads nothing.
TEST(SelfUpdate, AFolderOthersMayWriteIsNotUpdatedIn) {
  UpdateFixture f;
  std::string dir = dirName(f.exe);
  struct Case {
    const char* name;
    unsigned mode;
    uid_t uid;
    gid_t gid;
    bool refused;
  } cases[] = {
      {"anyone may write", 0777, ::geteuid(), ::getegid(), true},
      {"anyone may write, sticky", 01777, ::geteuid(), ::getegid(), true},
      {"another group may write", 0775, ::geteuid(), 65534, true},
      {"another user's", 0755, 65534, ::getegid(), true},
      {"the user's own group may write", 0775, ::geteuid(), ::getegid(), false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::writeFile(f.exe, f.oldBytes, 0755);
    ::unlink(previousPath(f.exe).c_str());
    ASSERT_EQ(::chown(dir.c_str(), c.uid, c.gid), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    auto [code, out] = f.run(f.release(f.newBytes), {"-update"});
    ::chown(dir.c_str(), ::geteuid(), ::getegid());
    ::chmod(dir.c_str(), 0700);
    if (c.refused) {
      EXPECT_EQ(code, 1) << out;
      EXPECT_NE(out.find("Other users may change what the installer's folder " + dir + " holds"), std::string::npos) << out;
      EXPECT_NE(out.find("https://example.org/release"), std::string::npos) << "the release page instead: " << out;
      EXPECT_TRUE(vt::readFile(f.exe) == f.oldBytes);
      EXPECT_EQ(vt::listDir(dir), std::vector<std::string>{"installer"});
    } else {
      EXPECT_EQ(code, 0) << out;
      EXPECT_TRUE(vt::readFile(f.exe) == f.newBytes);
    }
  }
}

// Two copies of one installer: while one updates, the other neither starts an update of its
// own nor touches the first one's download; and one that started before the other's update
// does not replace the updated file (its .previous would lose the way back).
TEST(SelfUpdate, TwoInstallersOfOneFile) {
  UpdateFixture f;
  Release rel = f.release(f.newBytes);
  std::atomic<int> asked{0};
  std::atomic<bool> go{false};
  // The first request of what is held waits until go.
  std::string held = f.asset;
  rel.pause = [&](const std::string& what) {
    if (what == held && asked++ == 0)
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  auto sv = f.serve(rel);
  {
    auto first = std::async(std::launch::async, [&] { return f.runExe({"-update"}); });
    ASSERT_TRUE(vt::waitFor([&] { return asked > 0; }, 30));
    auto [code, out] = f.runExe({"-update"});
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("Another installer is updating " + f.exe + " now."), std::string::npos) << out;
    EXPECT_TRUE(vt::exists(newPath(f.exe))) << "the first one's download is left to it";
    go = true;
    auto [code1, out1] = first.get();
    EXPECT_EQ(code1, 0) << out1;
    EXPECT_TRUE(vt::readFile(f.exe) == f.newBytes);
    EXPECT_TRUE(vt::readFile(previousPath(f.exe)) == f.oldBytes);
  }
  // Again from v1.0.0: the second copy starts first and asks for the list while the
  // first one updates.
  vt::writeFile(f.exe + ".tmp", f.oldBytes, 0755);
  ASSERT_EQ(std::rename((f.exe + ".tmp").c_str(), f.exe.c_str()), 0);
  ::unlink(previousPath(f.exe).c_str());
  held = "list";
  asked = 0;
  go = false;
  auto second = std::async(std::launch::async, [&] { return f.runExe({"-update"}); });
  ASSERT_TRUE(vt::waitFor([&] { return asked > 0; }, 30));
  auto [code1, out1] = f.runExe({"-update"});
  EXPECT_EQ(code1, 0) << out1;
  go = true;
  auto [code, out] = second.get();
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("Another installer has updated " + f.exe + " since this one started"), std::string::npos) << out;
  EXPECT_TRUE(vt::readFile(f.exe) == f.newBytes);
  EXPECT_TRUE(vt::readFile(previousPath(f.exe)) == f.oldBytes) << "the way back is kept";
  EXPECT_FALSE(vt::exists(newPath(f.exe)));
}

namespace {

// Whether process pid has ended (gone, or a zombie no one reaped yet).
bool gone(const std::string& pid) {
  std::string stat = vt::readFile("/proc/" + pid + "/stat");
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

}  // namespace

// The self-test ends at its limit with all it started, and what it left running (holding
// its output) neither keeps it waiting nor outlives it.
TEST(SelfUpdate, TheSelfTestEndsWithWhatItLeftRunning) {
  vt::TempDir d;
  struct Case {
    const char* name;
    std::string script;
    const char* says;  // empty: the version it printed, v2.0.0
  } cases[] = {
      {"fails, leaving a child", "echo v2.0.0\nsleep 150 &\necho $! > " + d / "pid" + "\nexit 3\n", "exit code 3"},
      {"passes, leaving a child", "echo v2.0.0\nsleep 150 &\necho $! > " + d / "pid" + "\n", ""},
      {"hangs with a child", "sleep 150 &\necho $! > " + d / "pid" + "\nsleep 150\n", "did not end"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::writeFile(d / "tested", "#!/bin/sh\n" + c.script, 0755);
    auto t0 = std::chrono::steady_clock::now();
    auto v = selfTestVersion(d / "tested", nullptr, std::chrono::seconds(2));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    if (*c.says) {
      ASSERT_FALSE(v);
      EXPECT_NE(v.error().message().find(c.says), std::string::npos) << v.error().message();
    } else {
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(*v, "v2.0.0");
    }
    std::string pid = trimSpace(vt::readFile(d / "pid"));
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(vt::waitFor([&] { return gone(pid); }, 5)) << "the child it left, " << pid;
  }
}

// The window's update: Cancel stops it, and closing the window while it downloads does not
// wait for the download; neither leaves its file beside the installer. Nor does the close
// wait for the self-test of .previous.
TEST(SelfUpdate, TheWindowsUpdateIsCancelledAndItsCloseDoesNotWait) {
  vt::FakeHome home;
  vt::TempDir d;
  std::atomic<bool> release{false};
  std::atomic<int> asked{0};
  vt::Server s;
  // Two bytes of the list, then nothing until release (or 20 s).
  s.srv.Get("/o/p/releases/download/v99.0.0/SHA256SUMS", [&](const httplib::Request&, httplib::Response& r) {
    asked++;
    r.set_content_provider(1000, "text/plain", [&](size_t, size_t, httplib::DataSink& sink) {
      sink.write("ab", 2);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    });
  });
  s.start();
  vt::ScopedEnv web("VESSORA_ARCHIVE_BASE", s.base());
  std::string exe = d / "installer";
  vt::writeFile(exe, "#!/bin/sh\n", 0755);
  auto a = vt::makeApp(R"({"repo":"o/p","updateKeys":[")" + pubLine(VESSORA_UPDATE_PUB) + R"("]})");
  a->s.updates.use(exe, fileIdAt(exe));
  a->s.updates.found("v99.0.0", "https://example.org/r");
  ASSERT_TRUE(a->s.mayUpdate());
  a->s.apply(act::Update{});
  ASSERT_TRUE(vt::waitFor([&] { return asked == 1; }, 10));
  EXPECT_TRUE(vt::exists(newPath(exe)));
  EXPECT_TRUE(headerOf(a->s).cancel) << "Cancel is offered while it runs";
  a->s.apply(act::CancelUpdate{});
  EXPECT_FALSE(headerOf(a->s).cancel);
  EXPECT_TRUE(vt::waitFor([&] { a->s.tick(); return !a->s.updates.running(); }, 3));
  EXPECT_EQ(a->s.msg, "The update was cancelled.");
  EXPECT_FALSE(vt::exists(newPath(exe)));
  EXPECT_TRUE(a->s.mayUpdate()) << "and may be asked for again";

  a->s.apply(act::Update{});
  ASSERT_TRUE(vt::waitFor([&] { return asked == 2; }, 10));
  auto t0 = std::chrono::steady_clock::now();
  a.reset();  // the window closes
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
  EXPECT_FALSE(vt::exists(newPath(exe)));
  EXPECT_EQ(vt::readFile(exe), "#!/bin/sh\n");
  release = true;

  // The window's look at .previous, at its start, does not keep its close waiting either.
  vt::writeFile(previousPath(exe), "#!/bin/sh\nsleep 150\n", 0755);
  a = vt::makeApp(R"({"repo":"o/p","updateKeys":[")" + pubLine(VESSORA_UPDATE_PUB) + R"("]})");
  a->s.updates.use(exe, fileIdAt(exe));
  a->s.findPrevious();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t0 = std::chrono::steady_clock::now();
  a.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
}
