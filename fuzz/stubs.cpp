// What the code under test refers to but the fuzz targets never reach.
#include "session/session.h"
#include "core/buildinfo.h"
#include "data/diagnostics.h"

namespace vessora {
const char* const version = "fuzz";
const char* const commit = "";
bool embedded(std::string_view, std::string_view&) { return false; }
void noteLine(const std::string&) {}
void Inbox::post(Event) {}
}  // namespace vessora
