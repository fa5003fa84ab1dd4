// The platform's notes, passed to the writer the diagnostics log handed down.
#include "platform/note.h"

#include <atomic>

namespace vessora::plat {

namespace {
std::atomic<NoteSink> sink{nullptr};
}

void setNoteSink(NoteSink s) { sink.store(s); }

void note(const std::string& line) {
  if (NoteSink s = sink.load()) s(line);
}

}  // namespace vessora::plat
