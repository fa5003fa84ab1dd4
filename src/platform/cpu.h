// The processor features a port may need, named as Linux's /proc/cpuinfo names them
// (sse4_2, avx2, avx512f, amx_tile, ...), asked of the processor itself with CPUID, and of
// the system with XGETBV where a feature's registers need its support: the same answer on
// every system.
#pragma once
#include <string>
#include <vector>

namespace vessora {

// A name the installer knows.
bool cpuKnown(const std::string& name);
// The feature's usual written name: sse4_2 -> "SSE4.2", avx512f -> "AVX-512F".
std::string cpuWritten(const std::string& name);
// This processor has it and the system lets programs use it; false for an unknown name
// and on a processor that is not x86-64.
bool cpuHas(const std::string& name);
// The name of the feature written so, case and punctuation aside: "SSE3" -> pni,
// "sse4.2" -> sse4_2, "SHA" -> sha_ni; empty when none is.
std::string cpuNameFor(const std::string& written);
// Every name the installer knows, in its table's order.
std::vector<std::string> cpuNames();
// Why a build cannot run on this processor, in one sentence; empty when it can.
std::string cpuProblem(const std::vector<std::string>& needed);

}  // namespace vessora
