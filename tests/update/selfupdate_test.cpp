// The installer's update of itself: minisign signatures made by minisign itself and read
// back, and whole updates of a real installer (v1.0.0 to v2.0.0) from a release server on
// 127.0.0.1, the good one and every way one must be refused with the old file untouched.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <map>

#include "data/manifest.h"
#include "core/paths.h"
#include "update/selfupdate.h"
#include "fetch/sha256.h"
#include "update/signature.h"
#include "server.h"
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
  EXPECT_EQ(claimOf("vessora-release").tag, "");
}

namespace {

// What the local release server serves, and the installer it updates.
struct Release {
  std::string tag = "v2.0.0";  // the release list's newest
  std::map<std::string, std::string> files;  // under /<repo>/releases/download/<tag>/
  size_t cutAt = 0;                          // every answer for the asset breaks off here (0: never)
};

struct UpdateFixture {
  vt::TempDir d;
  vt::FakeHome home;
  Manifest m;
  std::string oldBytes = vt::readFile(VESSORA_UPDATE_OLD), newBytes = vt::readFile(VESSORA_UPDATE_NEW);
  std::string asset, winAsset, exe;

  UpdateFixture() {
    auto mm = loadManifest();
    EXPECT_TRUE(mm);
    m = *mm;
    asset = assetName(m.name(), "v2.0.0");
    winAsset = m.name() + "-installer-v2.0.0-windows-x64.exe";
    exe = d / "bin/installer";
    vt::writeFile(exe, oldBytes, 0755);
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
  // Runs the installer at exe with args while the server serves rel; exit code and output.
  std::pair<int, std::string> run(const Release& rel, std::vector<std::string> args) {
    vt::Server s;
    std::string repo = m.repo;
    s.srv.Get("/repos/" + repo + "/releases", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"tag_name": ")" + rel.tag + R"(", "html_url": "https://example.org/release"}])",
                      "application/json");
    });
    s.srv.Get("/" + repo + "/releases/download/" + rel.tag + R"(/(.+))",
              [&](const httplib::Request& req, httplib::Response& res) {
                auto it = rel.files.find(req.matches[1]);
                if (it == rel.files.end()) {
                  res.status = 404;
                  return;
                }
                const std::string& body = it->second;
                size_t cut = req.matches[1] == asset ? rel.cutAt : 0;
                if (!cut) return res.set_content(body, "application/octet-stream");
                res.set_content_provider(body.size(), "application/octet-stream",
                                         [&body, cut](size_t off, size_t len, httplib::DataSink& sink) {
                                           if (off >= cut) return false;
                                           sink.write(body.data() + off, std::min(len, cut - off));
                                           return true;
                                         });
              });
    s.start();
    vt::ScopedEnv api("VESSORA_API_BASE", s.base()), web("VESSORA_ARCHIVE_BASE", s.base());
    std::string out;
    auto code = term::MakeCommand(exe, std::move(args)).Run(&out);
    return {code ? *code : -1, out};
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
