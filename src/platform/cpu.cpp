/*
 * Answers which processor features a program can use here, from one table that ties each name to
 * its CPUID bit and to the register state the system must save for it. Lookups by name or written
 * form read only the table and work on any processor; cpuHas goes on to CPUID and, where a state
 * is needed, to XGETBV. cpuProblem builds on both to put the lacking features into one sentence.
 */
#include "platform/cpu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "text/i18n.h"

#if defined(__x86_64__) || defined(_M_X64)
// Set for 64-bit x86 only; without it the names still resolve but cpuHas is false for all of them.
#define VESSORA_X86 1
#if defined(_MSC_VER)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace vessora {
namespace {

// Register files the system must save for a feature's instructions to work (XCR0 bits).
enum State : uint64_t { none = 0, ymm = 0x6, zmm = 0xE6, amx = 0x60000 | 0x6 };
// The order is that of the array cpuid() returns, as these values index it.
enum Reg { eax, ebx, ecx, edx };

struct Feature {
  const char* name;     // as /proc/cpuinfo spells it
  const char* written;  // as people write it
  // The CPUID leaf and subleaf to ask; reg and bit then say where in the answer the feature's flag
  // is.
  uint32_t leaf, sub;
  Reg reg;
  int bit;
  // All of these XCR0 bits must be set; none means the CPUID flag alone decides.
  uint64_t state;
};

// The order matters to callers: cpuNames() returns it, and cpuNameFor() takes the first match.
constexpr std::array features{
    Feature{"cmov", "CMOV", 1, 0, edx, 15, none},
    Feature{"mmx", "MMX", 1, 0, edx, 23, none},
    Feature{"sse", "SSE", 1, 0, edx, 25, none},
    Feature{"sse2", "SSE2", 1, 0, edx, 26, none},
    Feature{"pni", "SSE3", 1, 0, ecx, 0, none},
    Feature{"pclmulqdq", "PCLMULQDQ", 1, 0, ecx, 1, none},
    Feature{"ssse3", "SSSE3", 1, 0, ecx, 9, none},
    Feature{"fma", "FMA3", 1, 0, ecx, 12, ymm},
    Feature{"cx16", "CMPXCHG16B", 1, 0, ecx, 13, none},
    Feature{"sse4_1", "SSE4.1", 1, 0, ecx, 19, none},
    Feature{"sse4_2", "SSE4.2", 1, 0, ecx, 20, none},
    Feature{"movbe", "MOVBE", 1, 0, ecx, 22, none},
    Feature{"popcnt", "POPCNT", 1, 0, ecx, 23, none},
    Feature{"aes", "AES-NI", 1, 0, ecx, 25, none},
    Feature{"xsave", "XSAVE", 1, 0, ecx, 26, none},
    Feature{"avx", "AVX", 1, 0, ecx, 28, ymm},
    Feature{"f16c", "F16C", 1, 0, ecx, 29, ymm},
    Feature{"rdrand", "RDRAND", 1, 0, ecx, 30, none},
    Feature{"bmi1", "BMI1", 7, 0, ebx, 3, none},
    Feature{"avx2", "AVX2", 7, 0, ebx, 5, ymm},
    Feature{"bmi2", "BMI2", 7, 0, ebx, 8, none},
    Feature{"avx512f", "AVX-512F", 7, 0, ebx, 16, zmm},
    Feature{"avx512dq", "AVX-512DQ", 7, 0, ebx, 17, zmm},
    Feature{"rdseed", "RDSEED", 7, 0, ebx, 18, none},
    Feature{"adx", "ADX", 7, 0, ebx, 19, none},
    Feature{"avx512ifma", "AVX-512 IFMA", 7, 0, ebx, 21, zmm},
    Feature{"avx512cd", "AVX-512CD", 7, 0, ebx, 28, zmm},
    Feature{"sha_ni", "SHA", 7, 0, ebx, 29, none},
    Feature{"avx512bw", "AVX-512BW", 7, 0, ebx, 30, zmm},
    Feature{"avx512vl", "AVX-512VL", 7, 0, ebx, 31, zmm},
    Feature{"avx512vbmi", "AVX-512 VBMI", 7, 0, ecx, 1, zmm},
    Feature{"avx512_vbmi2", "AVX-512 VBMI2", 7, 0, ecx, 6, zmm},
    Feature{"gfni", "GFNI", 7, 0, ecx, 8, none},
    Feature{"vaes", "VAES", 7, 0, ecx, 9, ymm},
    Feature{"vpclmulqdq", "VPCLMULQDQ", 7, 0, ecx, 10, ymm},
    Feature{"avx512_vnni", "AVX-512 VNNI", 7, 0, ecx, 11, zmm},
    Feature{"avx512_bitalg", "AVX-512 BITALG", 7, 0, ecx, 12, zmm},
    Feature{"avx512_vpopcntdq", "AVX-512 VPOPCNTDQ", 7, 0, ecx, 14, zmm},
    Feature{"avx512_vp2intersect", "AVX-512 VP2INTERSECT", 7, 0, edx, 8, zmm},
    Feature{"amx_bf16", "AMX-BF16", 7, 0, edx, 22, amx},
    Feature{"avx512_fp16", "AVX-512 FP16", 7, 0, edx, 23, zmm},
    Feature{"amx_tile", "AMX-TILE", 7, 0, edx, 24, amx},
    Feature{"amx_int8", "AMX-INT8", 7, 0, edx, 25, amx},
    Feature{"avx_vnni", "AVX-VNNI", 7, 1, eax, 4, ymm},
    Feature{"avx512_bf16", "AVX-512 BF16", 7, 1, eax, 5, zmm},
    Feature{"lahf_lm", "LAHF/SAHF", 0x80000001, 0, ecx, 0, none},
    Feature{"abm", "LZCNT", 0x80000001, 0, ecx, 5, none},
    Feature{"sse4a", "SSE4a", 0x80000001, 0, ecx, 6, none},
    Feature{"lm", "x86-64", 0x80000001, 0, edx, 29, none},
};

// An exact, case-sensitive match on the cpuinfo spelling; the pointer goes into the constant
// table, so it stays valid.
const Feature* find(const std::string& name) {
  for (auto& f : features)
    if (name == f.name) return &f;
  return nullptr;
}

#ifdef VESSORA_X86
// The four registers of a leaf; zeros for a leaf past the processor's highest.
std::array<uint32_t, 4> cpuid(uint32_t leaf, uint32_t sub) {
  std::array<uint32_t, 4> r{};
#if defined(_MSC_VER)
  int top[4], out[4];
  // Basic and extended leaves have separate maxima: masking turns 0x80000001 into 0x80000000 and 7
  // into 0, the leaf that reports the highest one of its range.
  __cpuid(top, static_cast<int>(leaf & 0x80000000u));
  // Compared unsigned, since an extended maximum such as 0x80000008 is negative as an int.
  if (static_cast<uint32_t>(top[0]) < leaf) return r;
  __cpuidex(out, static_cast<int>(leaf), static_cast<int>(sub));
  for (int i = 0; i < 4; i++) r[i] = static_cast<uint32_t>(out[i]);
#else
  // Past the maximum a processor may answer with another leaf's data, which would pass for feature
  // bits, so the zeros are returned instead.
  if (__get_cpuid_max(leaf & 0x80000000u, nullptr) < leaf) return r;
  __cpuid_count(leaf, sub, r[0], r[1], r[2], r[3]);
#endif
  return r;
}

// The register states the system saves for programs; 0 when it does not say (no OSXSAVE).
uint64_t savedStates() {
  // Bit 27 is OSXSAVE: without it XGETBV raises an invalid-opcode fault, so this test must come
  // first.
  if (!(cpuid(1, 0)[ecx] & (1u << 27))) return 0;
#if defined(_MSC_VER)
  return _xgetbv(0);
#else
  uint32_t lo, hi;
  // ECX = 0 selects XCR0; the value comes back split over EDX (high half) and EAX (low half).
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
#endif
}
#endif

}  // namespace

bool cpuKnown(const std::string& name) { return find(name) != nullptr; }

// An unknown name comes back unchanged, so a message can still show it.
std::string cpuWritten(const std::string& name) {
  const Feature* f = find(name);
  return f ? f->written : name;
}

std::string cpuNameFor(const std::string& written) {
  // Case and punctuation aside: "SSE4.2", "sse4-2" and "AVX512 IFMA" are written names too.
  auto bare = [](const std::string& n) {
    std::string r;
    for (char c : n)
      if (std::isalnum(static_cast<unsigned char>(c))) r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  std::string w = bare(written);
  if (w.empty()) return "";
  // Both spellings are tried: "sse4-2" shrinks to "sse42", as do "SSE4.2" and "sse4_2", while
  // "SSE3" finds pni through its written form only.
  for (auto& f : features)
    if (bare(f.written) == w || bare(f.name) == w) return f.name;
  return "";
}

std::vector<std::string> cpuNames() {
  std::vector<std::string> r;
  for (auto& f : features) r.push_back(f.name);
  return r;
}

bool cpuHas(const std::string& name) {
#ifdef VESSORA_X86
  const Feature* f = find(name);
  if (!f) return false;
  if (!(cpuid(f->leaf, f->sub)[f->reg] & (1u << f->bit))) return false;
  // Every bit must be there, not just some: with XCR0 at 0x7, ymm (0x6) passes, but zmm (0xE6)
  // leaves 0x6 and fails, so AVX2 may be usable where AVX-512F is not.
  return f->state == none || (savedStates() & f->state) == f->state;
#else
  (void)name;
  return false;
#endif
}

// A name the table lacks counts as missing too, since cpuHas is false for it, and is shown as
// given.
std::string cpuProblem(const std::vector<std::string>& needed) {
  std::vector<std::string> missing;
  for (auto& n : needed) {
    std::string w = cpuWritten(n);
    // Compared in written form, so a feature asked for twice is named once and counted once in the
    // plural below.
    if (!cpuHas(n) && std::find(missing.begin(), missing.end(), w) == missing.end()) missing.push_back(w);
  }
  if (missing.empty()) return "";
  return trn("This port needs a processor with {}; this one does not have it.",
             "This port needs a processor with {}; this one does not have them.", missing.size(), allOf(missing));
}

}  // namespace vessora
