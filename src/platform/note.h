// A line for the diagnostics log from the platform's own code, which sits below the log:
// the log hands its writer down at start.
#pragma once
#include <string>

namespace vessora::plat {

using NoteSink = void (*)(const std::string&);
// Where notes go from now on; none: nowhere.
void setNoteSink(NoteSink sink);
void note(const std::string& line);

}  // namespace vessora::plat
