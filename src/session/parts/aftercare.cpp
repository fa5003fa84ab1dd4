// The help after a failed build: the report to the clipboard, the support file's writer.
#include "session/parts/aftercare.h"

namespace vessora {

void Aftercare::copy(const std::string& report, Steady::time_point now) {
  copyOk_ = clipboard_ && clipboard_(report);
  copiedAt_ = now;
}

bool Aftercare::nameSupport(const std::string& path) {
  if (writing_) return false;
  writing_ = true;
  supportFile_ = path;
  return true;
}

void Aftercare::writeSupport(SupportInfo info, std::function<void()> first) {
  if (writer_.joinable()) writer_.join();  // it has posted its answer
  writer_ = std::jthread([post = post_, info = std::move(info), path = supportFile_, first = std::move(first)] {
    if (first) first();
    Error e = vessora::saveSupport(info, path);
    post(ev::SupportSaved{path, e ? e.message() : ""});
  });
}

std::string Aftercare::supportSaved(const ev::SupportSaved& x) {
  writing_ = false;
  if (!x.error.empty() && supportFile_ == x.path) supportFile_.clear();
  return x.error;
}

}  // namespace vessora
