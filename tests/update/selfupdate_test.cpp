// The installer's update of itself: minisign signatures made by minisign itself and read
// back, and whole updates of a real installer (v1.0.0 to v2.0.0) from a release server on
// 127.0.0.1, the good one and every way one must be refused with the old file untouched.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <map>

#include "update/fixture.h"
#include "update/signature.h"

using namespace vessora;
using namespace vt::update;

// Signs one text twice, prehashed and legacy, and runs checkSignature over a table. Each failing
// row departs from a good one in a single input (data, signature or keys), so the message it
// expects can only come from that input.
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
  // The swap keeps the length and touches no base64, whose alphabet has no dot. The signature over
  // the data still holds, and only the one over the comment can fail.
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
      // k.pub signed every good row, also the one that lists other.pub first, so the id reported
      // has to be the signer's and not that of the first key listed.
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
  // Each pair is compared both ways and the result must flip its sign exactly. Parts count as
  // numbers: v1.10.0 is above v1.9.2 because 10 > 9, though as text "1.1" sorts before "1.9".
  for (auto& v : vs) {
    EXPECT_EQ(compareVersions(v.a, v.b), v.want) << v.a << " vs " << v.b;
    EXPECT_EQ(compareVersions(v.b, v.a), -v.want) << v.b << " vs " << v.a;
  }
  std::string a(64, 'a'), b(64, 'B');
  // Four lines, in order: text form with a Windows line end, binary form with a star and a sum in
  // capitals, a sum of the right length (2 + 62 characters) that starts with "zz", and a line with
  // one blank too few.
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
  // These are 73 characters, each allowed by itself, so only the length can be the reason to
  // refuse them.
  EXPECT_FALSE(plainVersion("v1." + std::string(70, '1')));
  EXPECT_EQ(claimOf("vessora-release").tag, "");
}

// The steps build on each other: the second update needs the executable the first one replaced,
// and going back needs the old file it kept. goBack uses that file up, which is why a second call
// must fail.
TEST(SelfUpdate, AGoodUpdateReplacesTheExecutableAndGoingBackRestoresIt) {
  UpdateFixture f;
  ASSERT_FALSE(f.asset.empty());
  auto [code, out] = f.run(f.release(f.newBytes), {"-update"});
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("is now v2.0.0"), std::string::npos) << out;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole executables, as
  // EXPECT_EQ would.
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

// Every row starts from a fresh good release, spoils it in one way and runs the same update. The
// fixture's executable is shared by the rows, so a row that did alter it would also fail the ones
// after it.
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
         // The shortened list is signed again; with the old signature the update would stop there
         // and never reach the missing entry.
         r.files["SHA256SUMS.minisig"] = sign(keys, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"], comment);
       },
       1, "does not list"},
      {"a trusted comment without the asset",
       [&](Release& r) {
         // The list is whole and properly signed. Only the comment leaves out f.asset, so the
         // refusal must come from looking for that name in the comment.
         r.files["SHA256SUMS.minisig"] =
             sign(keys, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"], "vessora-release v2.0.0 " + f.winAsset);
       },
       1, "does not name"},
      {"a downgrade", [&](Release& r) { r.tag = "v0.9.0"; }, 0, "No newer release than v1.0.0"},
      {"an older release's signed list under the new tag",
       [&](Release& r) {
         // The signature is good in itself; what gives it away is the tag in its comment, v0.9.0,
         // against the release's v2.0.0. Without that comparison an old signed list could pass for
         // a new release.
         r.files["SHA256SUMS.minisig"] = sign(keys, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"],
                                              "vessora-release v0.9.0 " + f.winAsset + " " + f.asset);
       },
       1, "The signature is for release v0.9.0, not v2.0.0"},
      {"a signed comment that would drive the terminal",
       [&](Release& r) {
         // The literal is split before 31m because a hex escape takes all the hex digits that
         // follow it, and \x9b31 would be one oversized character. Each control character comes
         // out as one U+FFFD: ESC, BEL, ESC and the two-byte U+009B.
         r.files["SHA256SUMS.minisig"] = sign(keys, VESSORA_UPDATE_KEY, r.files["SHA256SUMS"],
                                              "vessora-release v0.9.0\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31m " + f.asset);
       },
       1, "The signature is for release v0.9.0\uFFFD]0;owned\uFFFD\uFFFD[2J\uFFFD31m, not v2.0.0"},
      {"a truncated download", [&](Release& r) { r.cutAt = r.files[f.asset].size() / 2; }, 1, ""},
      {"a new executable whose self-test fails",
       [&](Release& r) {
         // Sums and signature are made anew for the script, so the checks before the self-test
         // pass. It prints the right version, which leaves the exit code 3 as the only reason to
         // refuse it.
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
    // The downgrade row exits with 0, since finding nothing newer is no failure, and is not held
    // to this message.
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
    // The block ends the variable's life before the settings file is tried. Left set, it would
    // turn the second update off by itself and hide a setting that is not read.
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
  // The function runs in a forked child, where a failed EXPECT would be lost to this process. So
  // it prints the output and folds its checks into one bool, which comes back through the exit
  // code.
  auto verdict = vt::inPrivateMounts([&] {
    // Binding the folder onto itself makes it a mount point, so that it alone can become
    // read-only. That takes the second call, because the kernel ignores MS_RDONLY on the first
    // bind. A mount that fails returns false and fails the test; only a refused namespace skips
    // it.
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
