// vessora-port serve: the archive host and its release list on 127.0.0.1, made from the
// port's own git repositories, so a port can be built before anything is published.
#pragma once
#include <string>
#include <vector>

namespace vessora::port {

// Runs "serve [--port N] REPO=DIR..." (the words after "serve") until the process is
// ended; returns the exit code: 2 for bad usage (said on standard error), 1 when it cannot
// serve. Standard output gets the lines to export, once the port is bound.
int serve(const std::vector<std::string>& args);

// The folder name an archive of ref unpacks under: "<name>-<ref>", a slash of the ref
// made a dash, "HEAD" for the empty ref (the branch checked out).
std::string archiveTop(const std::string& name, const std::string& ref);

}  // namespace vessora::port
