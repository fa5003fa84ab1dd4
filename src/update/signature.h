// minisign signatures (Ed25519, over the file or over its BLAKE2b-512 hash) and public
// keys, read and checked with libsodium: what proves a release's list of sums is the port's.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vessora {

struct MinisignKey {
  std::array<unsigned char, 8> id{};    // the key number signatures name
  std::array<unsigned char, 32> key{};  // the Ed25519 public key
};

// A public key as minisign writes it: the base64 line alone ("RWQ..."), or the whole .pub
// file with its untrusted comment line.
Result<MinisignKey> parseMinisignKey(std::string_view text);
// The key number as minisign prints it ("906A7F43D88613D9").
std::string keyIdText(const std::array<unsigned char, 8>& id);

// What a good signature vouches for besides the data: its trusted comment.
struct Signed {
  std::string trustedComment;
  std::string keyId;  // which of the keys made it, as keyIdText writes it
};

// Checks sig, the text of a .minisig file, over data: it must be made by one of keys (in
// minisign's public key form) and both of its signatures (over the data, and over that
// signature with the trusted comment) must hold. Any other case is an error that says
// which: not a signature, a key not trusted, or a signature that does not match.
Result<Signed> checkSignature(std::string_view data, std::string_view sig, const std::vector<std::string>& keys);

}  // namespace vessora
