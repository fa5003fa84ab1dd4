#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/cpu.h"
#include "util.h"

using namespace vessora;

namespace {

// The flags Linux lists for the first processor: what the kernel found with CPUID.
std::set<std::string> cpuinfoFlags() {
  std::istringstream in(vt::readFile("/proc/cpuinfo"));
  std::set<std::string> r;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("flags")) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string w; words >> w;) r.insert(w);
    break;
  }
  return r;
}

}  // namespace

// Linux may hide a feature (a faulty one, or one the system does not save the registers
// of), never add one: every feature it lists must be found by CPUID too.
TEST(Cpu, AgreesWithTheKernel) {
  auto flags = cpuinfoFlags();
  ASSERT_TRUE(flags.count("sse2")) << "no flags line in /proc/cpuinfo";
  for (auto& n : cpuNames())
    if (flags.count(n)) EXPECT_TRUE(cpuHas(n)) << n;
  EXPECT_TRUE(cpuHas("sse2"));  // every x86-64 processor
  EXPECT_FALSE(cpuHas("avx3000"));
  EXPECT_FALSE(cpuKnown("AVX2"));  // names as Linux writes them, not as people do
}

TEST(Cpu, TheSentenceNamesWhatIsMissing) {
  auto flags = cpuinfoFlags();
  std::vector<std::string> missing;
  for (auto& n : cpuNames())
    if (!flags.count(n) && !cpuHas(n)) missing.push_back(n);
  ASSERT_GE(missing.size(), 2u) << "this processor has every feature the installer knows";
  EXPECT_EQ(cpuProblem({"sse2", "lm"}), "");
  EXPECT_EQ(cpuProblem({"sse2", missing[0]}),
            "This port needs a processor with " + cpuWritten(missing[0]) + "; this one does not have it.");
  EXPECT_EQ(cpuProblem({missing[0], "sse2", missing[1], missing[0]}),
            "This port needs a processor with " + cpuWritten(missing[0]) + " and " + cpuWritten(missing[1]) +
                "; this one does not have them.");
  struct {
    const char *name, *written;
  } names[] = {{"sse4_2", "SSE4.2"}, {"avx2", "AVX2"}, {"avx512f", "AVX-512F"}, {"avx512_vnni", "AVX-512 VNNI"},
               {"avx512_fp16", "AVX-512 FP16"}, {"amx_tile", "AMX-TILE"}, {"pni", "SSE3"}, {"fma", "FMA3"}};
  for (auto& n : names) EXPECT_EQ(cpuWritten(n.name), n.written);
}
