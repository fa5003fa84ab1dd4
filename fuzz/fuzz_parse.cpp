// The state file and the manifest: any text is read without a throw, and a state that
// was read saves to text that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/manifest.h"
#include "core/paths.h"
#include "data/state.h"

using namespace vessora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    (void)parseManifest(text);
    State st{"r", "g", "b", std::nullopt};
    parseState(text, st);
    for (const std::string* p : {&st.root, &st.game, &st.built})
      if (validUTF8(*p) != *p) return 0;  // never saved: the state refuses such names
    State back{"x", "y", "z", std::vector<std::string>{"w"}};
    parseState(stateJSON(st), back);
    if (back.root != st.root || back.game != st.game || back.built != st.built || back.picked != st.picked)
      std::abort();
  } catch (...) {
    std::abort();  // nothing may throw out of the readers
  }
  return 0;
}
