#pragma once
#include <string>
#include <vector>

namespace vessora::plat {

// Empty when the folder is not available.
std::string configDir();  // Windows: roaming AppData; elsewhere $XDG_CONFIG_HOME or ~/.config
std::string homeDir();
std::string tempDir();    // always a folder; $TMPDIR or /tmp elsewhere

// Error message box (no owner, caption "vessora installer"); also written to standard error.
void alert(const std::string& text);

// A REG_SZ or REG_EXPAND_SZ value named ROOT\key path\value name; empty elsewhere and on any failure.
std::string regValue(const std::string& p);
// Steam installation roots in the order they are tried (may hold empty entries).
std::vector<std::string> steamRoots();

void setEnv(const std::string& name, const std::string& value);
std::string getEnv(const std::string& name);

// "windows"/"linux"/... and "amd64"/"arm64"/... of the running build.
const char* osName();
const char* archName();

// Full path of a program found on PATH (PATHEXT on Windows), or empty.
std::string lookPath(const std::string& name);

// True when running under Wine (Windows builds only).
bool underWine();

}  // namespace vessora::plat
