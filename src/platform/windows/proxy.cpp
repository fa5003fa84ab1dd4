// The proxy of the user's Internet settings, as Windows' own programs find it: the fixed
// proxy and its exceptions, or what an automatic configuration script (a named one, or
// one found on the network) says for the address.
#include <windows.h>
#include <winhttp.h>

#include "platform/platform.h"
#include "platform/windows/win.h"

namespace vessora::plat {

namespace {

struct Text {
  wchar_t* p = nullptr;
  ~Text() {
    if (p) GlobalFree(p);
  }
  std::string str() const { return p ? win::u8(p, wcslen(p)) : ""; }
};

struct Session {
  HINTERNET h = nullptr;
  ~Session() {
    if (h) WinHttpCloseHandle(h);
  }
};

}  // namespace

ProxyList proxyListFor(const std::string& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  Text script{ie.lpszAutoConfigUrl}, list{ie.lpszProxy}, bypass{ie.lpszProxyBypass};
  if (ie.fAutoDetect || script.p) {
    Session s{WinHttpOpen(L"vessora-installer", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0)};
    if (s.h) {
      // Looking for a script on the network must not hold a download up for long.
      WinHttpSetTimeouts(s.h, 5000, 5000, 5000, 5000);
      WINHTTP_AUTOPROXY_OPTIONS ao{};
      if (script.p) {
        ao.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        ao.lpszAutoConfigUrl = script.p;
      }
      if (ie.fAutoDetect) {
        ao.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        ao.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      ao.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO pi{};
      if (WinHttpGetProxyForUrl(s.h, win::u16(url).c_str(), &ao, &pi)) {
        Text pl{pi.lpszProxy}, pb{pi.lpszProxyBypass};
        if (pi.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return {};  // the script says direct
        return {pl.str(), pb.str()};
      }
      // No script found or it failed: the fixed settings, as Windows' programs fall back to.
    }
  }
  return {list.str(), bypass.str()};
}

}  // namespace vessora::plat
