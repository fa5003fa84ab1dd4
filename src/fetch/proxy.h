// Reading a system proxy setting for one address: the lists Windows keeps (and that an
// automatic configuration script gives back), in the form libcurl takes.
#pragma once
#include <string>

namespace vessora {

// list: "host:port", or entries by scheme ("http=h:p;https=h:p;socks=h:p"), several
// separated by ';' or spaces (the first that applies wins). bypass: names and patterns
// with '*' ("*.corp.example;<local>"; <local>: a name without a dot) that go direct.
// Gives "http://host:port" (or "socks4://..."), or empty to go direct.
std::string pickProxy(const std::string& list, const std::string& bypass, const std::string& url);

}  // namespace vessora
