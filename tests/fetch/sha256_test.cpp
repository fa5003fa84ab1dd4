#include "fetch/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using vessora::Sha256;

namespace {

// Runs a body with the portable block routine forced on or off, and always puts it back.
struct Path {
  explicit Path(bool portable) { Sha256::portable(portable); }
  ~Path() { Sha256::portable(false); }
};

std::string hashInPieces(std::string_view data, size_t piece) {
  Sha256 s;
  for (size_t off = 0; off < data.size(); off += piece) s.add(data.substr(off, piece));
  return s.hex();
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + 3) & 0xff);
  return s;
}

}  // namespace

// Known digests (NIST's, and others from an independent implementation at lengths either
// side of where the padding spills into another block), by both block routines, whole
// and in pieces that straddle block edges.
TEST(Sha256, KnownDigestsOnBothPaths) {
  struct Case {
    std::string msg, hex;
  };
  std::vector<Case> cases{
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnop"
       "qrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  const std::pair<size_t, const char*> lengths[] = {
      {1, "084fed08b978af4d7d196a7446a86b58009e636b611db16211b65a9aadff29c5"},
      {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {57, "35df609437dcfea3279283ab79fd554e2bf78f8f7ae2de532d8ee300b09e8f73"},
      {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {111, "67d9492e628fd376e0b2efec8ca2b99b123e202cf620deb270728df979b2f73e"},
      {112, "96b928cff8528dbb99602c709a65b846cb6467acb8b722f0d758e4dc27bfc508"},
      {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
      {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
      {127, "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07"},
      {128, "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
      {129, "307f8fc2c1622b92762e818d39a185d4d667ad49a4b07ceae1f4afa008a93ec4"},
      {191, "52be17f8f5d0b166f3b1917d2b6bb862083001967fd0aa39d2da9947eeba437d"},
      {192, "ec6732214091fa8455ee2251fb756475b04ec62610fbceaa64218a11faf571cd"},
      {193, "c2e8235fc1c184c4f889cc8e481540dd11356b65b7c3bf4a0443f6be2851dcd5"},
  };
  for (auto& [n, hex] : lengths) cases.push_back({pattern(n), hex});

  for (bool portable : {true, false}) {
    Path path(portable);
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(portable ? "portable" : "fast") + ", length " + std::to_string(c.msg.size()));
      EXPECT_EQ(vessora::sha256(c.msg), c.hex);
      for (size_t piece : {1, 3, 63, 65, 127, 1000})
        if (piece < c.msg.size() && c.msg.size() / piece < 200000) {
          EXPECT_EQ(hashInPieces(c.msg, piece), c.hex);
        }
    }
  }
}

// The processor's routine against the portable one on random data, fed in odd pieces so
// that whole runs of blocks, partly filled buffers and every padding case come up.
TEST(Sha256, FastPathAgreesWithPortableOnRandomData) {
  if (!Sha256::accelerated()) GTEST_SKIP() << "no SHA instructions on this processor";
  std::mt19937 rng(20261215);
  std::string data(300 + 5000, '\0');
  for (auto& ch : data) ch = static_cast<char>(rng());
  auto hash = [&](bool portable, std::string_view msg, size_t seed) {
    Path path(portable);
    std::minstd_rand pieces(static_cast<unsigned>(seed) + 1);
    Sha256 s;
    for (size_t off = 0; off < msg.size();) {
      size_t take = std::min<size_t>(msg.size() - off, 1 + 2 * (pieces() % 100));  // odd sizes, up to 199
      s.add(msg.substr(off, take));
      off += take;
    }
    return s.hex();
  };
  std::vector<size_t> lens;
  for (size_t n = 0; n <= 300; n++) lens.push_back(n);
  for (size_t n = 301; n <= data.size(); n += 331) lens.push_back(n);
  for (size_t n : lens) {
    std::string_view msg = std::string_view(data).substr(data.size() - n);  // unaligned starts too
    std::string want = hash(true, msg, n);
    ASSERT_EQ(hash(false, msg, n), want) << "length " << n;
    ASSERT_EQ(vessora::sha256(msg), want) << "length " << n;
  }
}
