// The installer's update of itself as a hostile world tries it: floods in place of a
// release's files, a file swapped in after its check, a folder others may write, two
// copies of one installer at once, a self-test that leaves children or hangs, and the
// window closed or its Cancel pressed during an update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "session/view.h"
#include "update/fixture.h"

using namespace vessora;
using namespace vt::update;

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
