// cleanPath and the Windows-name check: cleaning is idempotent, leaves no "." or empty
// element and no ".." after a name, and containment agrees with a stack of elements.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/winnames.h"

#include "check.h"

using namespace vessora;

namespace {

// Resolves root/rel element by element from the root's own elements; true when the
// result lies below the root.
bool insideByStack(const std::vector<std::string>& root, const std::string& rel) {
  std::vector<std::string> stack = resolveElements(root, rel, isSep('\\') ? "/\\" : "/");
  return stack.size() > root.size() && std::equal(root.begin(), root.end(), stack.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string p(reinterpret_cast<const char*>(data), size);
  std::string c = cleanPath(p);
  check(cleanPath(c) == c);
  // Elements: none empty (but a leading root), none ".", ".." only at the start.
  bool name = false;
  size_t i = (!c.empty() && isSep(c[0])) ? 1 : 0;
  while (c != "." && c != "/" && i <= c.size()) {
    size_t j = i;
    while (j < c.size() && !isSep(c[j])) j++;
    std::string el = c.substr(i, j - i);
    check(!el.empty() && el != ".");
    if (el == "..") check(!name && !(c[0] == '/'));
    else name = true;
    i = j + 1;
  }
  // Containment of a relative entry in a folder, as unpacking tests it.
  if (p.empty() || !isSep(p[0])) {
    std::string root = "/r/oot";
    bool inside = cleanPath(root + "/" + p).starts_with(root + "/");
    check(inside == insideByStack({"r", "oot"}, p));
  }
  (void)windowsPlainPath(p);  // any text: no crash, no hang
  return 0;
}
