// The plain-text report a user pastes into a public issue when a build failed: what was
// built where and how it ended, with the user's home folder and login name taken out.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vessora {

struct ReportInfo {
  std::string installer;  // version and revision
  std::string system;
  std::string port;
  std::string step;       // "4 of 11: ..." or the step's text
  std::string reason;
  std::string hint;       // what to do, when the output told
  std::string logPath;
  std::string support;    // the support file, once saved
  std::vector<std::string> lines;  // the newest output, oldest first
};

// The home folder becomes "~" and each name becomes "<user>" wherever it stands as a
// folder name in a path, whichever separator the path uses.
std::string redact(std::string_view text, const std::string& home, const std::vector<std::string>& names);

// The report; the last 60 lines of output at most.
std::string report(const ReportInfo& r, const std::string& home, const std::vector<std::string>& names);

}  // namespace vessora
