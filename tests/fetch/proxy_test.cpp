// The proxy lists that Windows' settings (and its configuration scripts) give, read for
// one address; the Windows side itself is run under Wine (tests/windows/w_proxy.sh).
#include <gtest/gtest.h>

#include "fetch/proxy.h"

using vessora::pickProxy;

TEST(Proxy, ListsAndExceptions) {
  struct {
    const char *list, *bypass, *url, *want;
  } cases[] = {
      {"", "", "https://github.com/a/b", ""},
      {"10.0.0.1:8080", "", "https://github.com/a/b/archive/c.zip", "http://10.0.0.1:8080"},
      {"10.0.0.1:8080", "", "http://127.0.0.1:5000/x", "http://10.0.0.1:8080"},
      // by scheme: the address's own, else none of them (http= does not serve https)
      {"http=h1:80;https=h2:443", "", "https://github.com/", "http://h2:443"},
      {"http=h1:80;https=h2:443", "", "http://github.com/", "http://h1:80"},
      {"http=h1:80", "", "https://github.com/", ""},
      {"ftp=f:21 socks=s:1080", "", "https://github.com/", "socks4://s:1080"},
      {"https=h2:443;plain:3128", "", "http://github.com/", "http://plain:3128"},
      // a script's answer: several, the first is taken
      {"p1:80; p2:80", "", "https://api.github.com/repos", "http://p1:80"},
      {"https://secure-proxy:443", "", "https://github.com/", "https://secure-proxy:443"},
      // exceptions
      {"p:80", "*.github.com;<local>", "https://codeload.github.com/x", ""},
      {"p:80", "*.github.com;<local>", "https://github.com/x", "http://p:80"},
      {"p:80", "<local>", "http://buildhost/x", ""},
      {"p:80", "<local>", "http://buildhost.lan/x", "http://p:80"},
      {"p:80", "GITHUB.COM", "https://user:pw@GitHub.com:443/x", ""},
      {"p:80", "10.*", "http://10.1.2.3:8000/x", ""},
      {"p:80", "127.0.0.1:5000", "http://127.0.0.1:5000/x", ""},
      {"p:80", "https://github.com", "http://github.com/x", "http://p:80"},
      {"p:80", "", "not a url", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " | " + c.bypass + " | " + c.url);
    EXPECT_EQ(pickProxy(c.list, c.bypass, c.url), c.want);
  }
}
