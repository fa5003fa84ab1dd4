// Threads: these tests start background work, so the tsan family runs them too.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "server.h"
#include "util.h"

using namespace vessora;

// newer returns a tag and a page address, or two empty strings when there is nothing to announce.
// A release is announced when its tag differs from the given version, not only when it is higher:
// v1.1.0 is announced to v1.2.0, and so is V1.2.0, because the comparison minds case. Bodies that
// are an object, an empty list or no JSON at all give the empty pair and no error.
TEST(Release, Decision) {
  struct {
    std::string body, version, tag, url;
  } cases[] = {
      {R"([{"tag_name":"v1.2.0","html_url":"https://x/1.2.0","draft":false}])", "v1.2.0", "", ""},
      {R"([{"tag_name":"v1.1.0","html_url":"https://x/1.1.0"}])", "v1.2.0", "v1.1.0", "https://x/1.1.0"},
      {R"([{"tag_name":"v2.0.0","html_url":"https://x/2","draft":true},{"tag_name":"v1.2.0","html_url":"https://x/1"}])",
       "v1.2.0", "", ""},
      {R"([{"tag_name":"v2.0.0","draft":true},{"tag_name":"v1.3.0","html_url":"https://x/3"}])", "v1.2.0", "v1.3.0",
       "https://x/3"},
      {R"([])", "v1", "", ""},
      {R"({"message":"Not Found"})", "v1", "", ""},
      {R"(not json)", "v1", "", ""},
      {R"([{"tag_name":5}])", "v1", "", ""},
      {R"([{"tag_name":"V1.2.0","html_url":"https://x"}])", "v1.2.0", "V1.2.0", "https://x"},
      // only web pages are announced
      {R"([{"tag_name":"v9","html_url":"file:///etc/passwd"}])", "v1", "", ""},
      {R"([{"tag_name":"v9","html_url":"http://plain"}])", "v1", "", ""},
      // a tag that is no plain version is passed over
      {R"([{"tag_name":"nightly","html_url":"https://x/n"},{"tag_name":"v1.3.0","html_url":"https://x/3"}])", "v1.2.0",
       "v1.3.0", "https://x/3"},
      {R"([{"tag_name":"v9\u001b]0;owned\u0007","html_url":"https://x/9"}])", "v1", "", ""},
      {R"([{"tag_name":"v9\u001b[2J"},{"tag_name":"v2.0.0-rc1","html_url":"https://x/rc"}])", "v1.2.0", "v2.0.0-rc1",
       "https://x/rc"},
      {R"([{"tag_name":"1.2","html_url":"https://x/12"}])", "v1.0", "1.2", "https://x/12"},
      {R"([{"html_url":"https://x/none"}])", "v1", "", ""},
  };
  for (auto& c : cases) {
    auto [tag, url] = newer(c.body, c.version);
    EXPECT_EQ(tag, c.tag) << c.body;
    EXPECT_EQ(url, c.url) << c.body;
  }
}

// A release whose page is no https:// address is not announced, and the log says why.
TEST(Release, PlainPageIsNotedInTheLog) {
  // The log is read back from this home's config folder, so the home has to stand before the first
  // call to newer.
  vt::FakeHome h;
  auto [tag, url] = newer(R"([{"tag_name":"v9","html_url":"http://plain/v9"}])", "v1");
  EXPECT_EQ(tag, "");
  std::string log = vt::readFile(h.cfg() + "/vessora-launcher/launcher.log");
  EXPECT_NE(log.find("release v9: its page http://plain/v9 is not https://, so it is not announced"), std::string::npos) << log;
  // What the network said is logged with its control characters replaced.
  newer(R"([{"tag_name":"v9\u001b]0;owned\u0007"},{"tag_name":"v8","html_url":"http://x/\u001b[2J"}])", "v1");
  log = vt::readFile(h.cfg() + "/vessora-launcher/launcher.log");
  EXPECT_NE(log.find("release v9\uFFFD]0;owned\uFFFD: its tag is not a version, so it is ignored"), std::string::npos) << log;
  EXPECT_NE(log.find("release v8: its page http://x/\uFFFD[2J is not https://"), std::string::npos) << log;
  // This searches the whole log, so a raw ESC in a line the two checks above do not look at fails
  // as well.
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST(Release, OverHTTP) {
  vt::Server s;
  std::string agent;
  s.srv.Get("/repos/o/p/releases", [&](const httplib::Request& q, httplib::Response& r) {
    agent = q.get_header_value("User-Agent");
    EXPECT_EQ(q.get_param_value("per_page"), "5");
    r.set_content(R"([{"tag_name":"v2.0.0","html_url":"https://example.org/r"}])", "application/json");
  });
  s.srv.Get("/repos/o/limited/releases", [](const httplib::Request&, httplib::Response& r) {
    // The body alone would announce v2.0.0, so the empty result expected below proves that the
    // status is looked at before the body.
    r.status = 403;
    r.set_content(R"([{"tag_name":"v2.0.0","html_url":"https://example.org/r"}])", "application/json");
  });
  s.srv.Get("/repos/o/silent/releases", [](const httplib::Request&, httplib::Response& r) {
    // The answer comes after 8 seconds and the test allows 6.5, so latest passes only by giving up
    // on its own.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    r.set_content("[]", "application/json");
  });
  s.start();
  ::setenv("VESSORA_API_BASE", s.base().c_str(), 1);
  EXPECT_EQ(latest("o/p", "v1.0.0"), std::make_pair(std::string("v2.0.0"), std::string("https://example.org/r")));
  EXPECT_EQ(agent, "vessora-installer/v1.0.0");
  EXPECT_EQ(latest("o/limited", "v1.0.0").first, "");
  // No handler is registered for this repo, so the server answers 404.
  EXPECT_EQ(latest("o/missing", "v1.0.0").first, "");
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(latest("o/silent", "v1.0.0").first, "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(6500));
  ::unsetenv("VESSORA_API_BASE");
}

TEST(Release, TheApplicationsCheckReachesTheHeaderAndEndsWithIt) {
  vt::FakeHome h;
  vt::Server s;
  // Atomic because the test's thread sets it while the server's thread polls it.
  std::atomic<bool> answer{false};
  s.srv.Get("/repos/o/p/releases", [&](const httplib::Request&, httplib::Response& r) {
    while (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.set_content(R"([{"tag_name":"v2.0.0","html_url":"https://example.org/r"}])", "application/json");
  });
  s.start();
  ::setenv("VESSORA_API_BASE", s.base().c_str(), 1);
  {
    auto a = vt::makeApp(R"({"repo":"o/p"})");
    // The server holds its reply until answer is set on the next line, so the check has to run in
    // the background for this call to return at once.
    a->s.checkRelease("v1.0.0");
    answer = true;
    // The answer comes through the inbox, on the UI thread's tick.
    EXPECT_TRUE(vt::waitFor([&] { a->s.tick(); return a->s.updates.newTag() == "v2.0.0"; }, 10));
    EXPECT_EQ(a->s.updates.newURL(), "https://example.org/r");
  }
  // An application that goes while its check still waits for the answer does not wait for it.
  answer = false;
  auto t0 = std::chrono::steady_clock::now();
  {
    auto a = vt::makeApp(R"({"repo":"o/p"})");
    a->s.checkRelease("v1.0.0");
    // Gives the check time to reach the server, so that the application goes while a request is
    // really open.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // The time covers the 200 ms pause and the application's end. The handler is still holding its
  // reply here, so a destructor that waited for it would break the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
  // The handler loops for as long as answer is false, so without this its thread would never end.
  answer = true;
  ::unsetenv("VESSORA_API_BASE");
}
