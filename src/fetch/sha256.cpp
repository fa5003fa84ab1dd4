/*
 * Computes SHA-256 over data given in pieces. Input collects in a 64-byte buffer only where it
 * does not fill a block; whole blocks go straight to a block routine, either portable or built on
 * the processor's SHA instructions, and both leave the same state. hex() feeds the padding and the
 * length through add() as well, so an object serves for one digest and a further one needs a new
 * object.
 */
#include "sha256.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#if defined(__GNUC__) || defined(__clang__)
#define VESSORA_SHA_NI 1
#include <cpuid.h>
#include <immintrin.h>
#endif
#endif
#ifndef VESSORA_SHA_NI
#define VESSORA_SHA_NI 0
#endif

namespace vessora {

namespace {

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01,
    0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc,
    0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08,
    0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: at 0 the left shift would be by 32, which is undefined.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Hashes n whole 64-byte blocks into h; the state stays in registers between blocks.
using Blocks = void (*)(uint32_t* h, const unsigned char* p, size_t n);

void blocksPortable(uint32_t* hs, const unsigned char* p, size_t n) {
  uint32_t w[64];
  for (; n; n--, p += 64) {
    // Words are big-endian in the standard; building them byte by byte works on any host order and
    // alignment.
    for (int i = 0; i < 16; i++)
      w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = hs[0], b = hs[1], c = hs[2], d = hs[3], e = hs[4], f = hs[5], g = hs[6], h = hs[7];
    for (int i = 0; i < 64; i++) {
      uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable is read before it is overwritten, so e takes the old d,
      // and a is set last.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    hs[0] += a, hs[1] += b, hs[2] += c, hs[3] += d, hs[4] += e, hs[5] += f, hs[6] += g, hs[7] += h;
  }
}

#if VESSORA_SHA_NI
// Only this function is built for the SHA instructions, so the rest of the program runs
// on any x86-64; it is called only after CPUID said they are there.
__attribute__((target("sha,sse4.1,ssse3"))) void blocksShaNi(uint32_t* h, const unsigned char* p, size_t n) {
  // Reverses the bytes within each 32-bit word, as the loads are little-endian.
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as ABEF and CDGH.
  __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);       // CDAB
  __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);  // EFGH
  __m128i s0 = _mm_alignr_epi8(t, s1, 8);                                                           // ABEF
  s1 = _mm_blend_epi16(s1, t, 0xF0);                                                                // CDGH
  for (; n; n--, p += 64) {
    // Kept to be added back after the 64 rounds, as the portable routine does with hs.
    const __m128i abef = s0, cdgh = s1;
    __m128i m[4];  // the last sixteen words of the schedule
#pragma GCC unroll 16
    // Each turn does four rounds. m is a ring: m[g & 3] holds the oldest four words and is
    // overwritten by the newest.
    for (int g = 0; g < 16; g++) {
      __m128i w;
      if (g < 4) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), bswap);
      } else {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
        w = _mm_sha256msg1_epu32(m[g & 3], m[(g + 1) & 3]);
        // The shift by one word picks W[t-7] to W[t-4]: at g = 4, where t is 16, that is W[9] to
        // W[12].
        w = _mm_add_epi32(w, _mm_alignr_epi8(m[(g + 3) & 3], m[(g + 2) & 3], 4));
        w = _mm_sha256msg2_epu32(w, m[(g + 3) & 3]);
      }
      m[g & 3] = w;
      __m128i wk = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 4 * g)));
      // One instruction does two rounds from the low two words of wk, and the shuffle below brings
      // down the other two. Its result is the new ABEF while the old ABEF becomes CDGH, so s0 and
      // s1 swap roles and are back in place after the second.
      s1 = _mm_sha256rnds2_epu32(s1, s0, wk);
      s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(wk, 0x0E));
    }
    s0 = _mm_add_epi32(s0, abef);
    s1 = _mm_add_epi32(s1, cdgh);
  }
  // Back to the plain order of h, which the portable routine and hex() expect.
  t = _mm_shuffle_epi32(s0, 0x1B);                                                              // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);                                                             // DCHG
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(t, s1, 0xF0));      // DCBA
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(s1, t, 8));     // HGFE
}

// A CPUID leaf the processor does not offer counts as no support. The SSE checks are needed
// because blocksShaNi uses those shuffles and blends too.
bool hasShaNi() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  if (!(c & (1u << 9)) || !(c & (1u << 19))) return false;  // SSSE3, SSE4.1
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return b & (1u << 29);
}
#endif

Blocks fastest() {
#if VESSORA_SHA_NI
  if (hasShaNi()) return blocksShaNi;
#endif
  return blocksPortable;
}

// Chosen once, as CPUID is slow next to hashing a small piece; on first use, so that a
// hash taken while another file's statics are set up finds it chosen.
Blocks chosen() {
  static const Blocks f = fastest();
  return f;
}

// Relaxed order is enough, as the flag guards no other data.
std::atomic<bool> forcePortable{false};

Blocks blocks() { return forcePortable.load(std::memory_order_relaxed) ? blocksPortable : chosen(); }

}  // namespace

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::portable(bool on) { forcePortable.store(on, std::memory_order_relaxed); }

// Asks chosen() and not blocks(), so the answer stays the same while portable(true) is in force.
bool Sha256::accelerated() { return chosen() != blocksPortable; }

void Sha256::add(std::string_view data) {
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  bytes_ += n;
  Blocks run = blocks();
  // Top up a begun block first. With 60 bytes held and 10 coming, 4 complete the block and 6 are
  // left for the buffer.
  if (used_) {
    size_t take = std::min(n, 64 - used_);
    std::memcpy(buf_ + used_, p, take);
    used_ += take, p += take, n -= take;
    if (used_ < 64) return;
    run(h_.data(), buf_, 1);
    used_ = 0;
  }
  // Whole blocks straight from the input, in one call.
  if (n >= 64) {
    run(h_.data(), p, n / 64);
    p += n / 64 * 64, n %= 64;
  }
  // Fewer than 64 bytes remain here, so between calls used_ stays below 64 and the buffer never
  // holds a full block.
  std::memcpy(buf_, p, n);
  used_ = n;
}

std::string Sha256::hex() {
  // Taken before the padding, since add() counts those bytes too.
  uint64_t bits = bytes_ * 8;
  unsigned char pad[72] = {0x80};
  // Pads to 8 bytes short of a block's end. With 3 bytes held it adds 53 to reach 56; with 60 held
  // the length no longer fits, so it adds 60 to reach 120, in a second block. The most is 64, at
  // 56 held.
  size_t padLen = (used_ < 56 ? 56 : 120) - used_;
  add(std::string_view(reinterpret_cast<char*>(pad), padLen));
  unsigned char len[8];
  // The length goes in big-endian, and its 8 bytes complete the last block, so add() hashes it at
  // once.
  for (int i = 0; i < 8; i++) len[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  add(std::string_view(reinterpret_cast<char*>(len), 8));
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint32_t v : h_)
    for (int s = 28; s >= 0; s -= 4) out += digits[(v >> s) & 0xF];
  return out;
}

std::string sha256(std::string_view data) {
  Sha256 s;
  s.add(data);
  return s.hex();
}

}  // namespace vessora
