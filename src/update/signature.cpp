// minisign's formats read and its signatures checked through libsodium's Ed25519 and
// BLAKE2b: nothing of the cryptography is done here.
#include "update/signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

namespace vessora {

namespace {

bool ready() {
  // The static runs sodium_init once and keeps its answer, so a failed start stays failed for the
  // whole process. A result of 1, already initialised, counts as success.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The lines of a small text file, without their CR.
std::vector<std::string_view> linesOf(std::string_view text) {
  // The views point into text, which must outlive them. Blank lines are kept, since checkSignature
  // goes by position; a final newline adds no empty line.
  std::vector<std::string_view> r;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    r.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return r;
}

// Exactly want bytes of base64, or false.
bool decode(std::string_view b64, unsigned char* out, size_t want) {
  size_t got = 0;
  const char* end = nullptr;
  // With no ignore set, a blank inside the base64 ends the decoding. Because end is passed,
  // libsodium reports leftover characters through it and not as a failure, hence the comparison
  // below.
  if (sodium_base642bin(out, want, b64.data(), b64.size(), nullptr, &got, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return got == want && end == b64.data() + b64.size();
}

}  // namespace

std::string keyIdText(const std::array<unsigned char, 8>& id) {
  // minisign prints the number as a little-endian 64-bit value, without leading zeros,
  // so an author finds the id as their .pub file's comment spells it.
  std::string r;
  char buf[3];
  // Walks from the last byte to the first: bytes 0A 01 followed by six zeros give "10A", and eight
  // zero bytes give "0".
  for (size_t i = id.size(); i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%02X", id[i]);
    r += buf;
  }
  size_t lead = r.find_first_not_of('0');
  return lead == std::string::npos ? "0" : r.substr(lead);
}

Result<MinisignKey> parseMinisignKey(std::string_view text) {
  if (!ready()) return fail("the signature library could not start");
  auto lines = linesOf(text);
  std::string_view line;
  // Takes the first line that is neither blank nor the comment; later lines are ignored. If there
  // is none, line stays empty and decode refuses it for its length.
  for (auto l : lines)
    if (!l.empty() && !l.starts_with("untrusted comment:")) {
      line = l;
      break;
    }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // Two bytes of algorithm, eight of key number and 32 of key.
  unsigned char raw[42];
  if (!decode(line, raw, sizeof raw)) return fail("not a minisign public key (base64 of 42 bytes)");
  if (raw[0] != 'E' || raw[1] != 'd') return fail("not an Ed25519 minisign public key");
  MinisignKey k;
  std::copy(raw + 2, raw + 10, k.id.begin());
  std::copy(raw + 10, raw + 42, k.key.begin());
  return k;
}

Result<Signed> checkSignature(std::string_view data, std::string_view sig, const std::vector<std::string>& keys) {
  if (!ready()) return fail("the signature library could not start");
  auto lines = linesOf(sig);
  constexpr std::string_view trusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted))
    return fail("not a minisign signature");
  // raw holds two bytes of algorithm, eight of key number and the 64-byte signature; global is the
  // second signature, alone.
  unsigned char raw[74], global[64];
  if (!decode(lines[1], raw, sizeof raw) || !decode(lines[3], global, sizeof global))
    return fail("not a minisign signature (base64 of the wrong length)");
  bool hashed = raw[0] == 'E' && raw[1] == 'D';
  if (!hashed && !(raw[0] == 'E' && raw[1] == 'd')) return fail("a minisign signature of an unknown kind");
  std::array<unsigned char, 8> id;
  std::copy(raw + 2, raw + 10, id.begin());
  const MinisignKey* key = nullptr;
  MinisignKey k;
  // A key that does not parse is skipped, so one bad entry does not block the others. The number
  // only selects the key, and the first match is final; the proof is the verification below.
  for (auto& text : keys) {
    auto parsed = parseMinisignKey(text);
    if (parsed && parsed->id == id) {
      // Copied out because parsed ends with this pass of the loop, while key is used until the
      // end.
      k = *parsed;
      key = &k;
      break;
    }
  }
  if (!key) return fail("signed by key " + keyIdText(id) + ", which this installer does not trust");
  const unsigned char* sig64 = raw + 10;
  int bad;
  if (hashed) {
    // The maximum is 64 bytes, the BLAKE2b-512 length that "ED" signatures are made over; another
    // size would make them all fail.
    unsigned char h[crypto_generichash_BYTES_MAX];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig64, h, sizeof h, key->key.data());
  } else {
    bad = crypto_sign_verify_detached(sig64, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                      key->key.data());
  }
  if (bad) return fail("the signature does not match the file");
  // The trusted comment is signed together with the signature it follows.
  std::string_view comment = lines[2].substr(trusted.size());
  // The signed bytes are the 64 raw signature bytes, then the comment without its "trusted
  // comment: " prefix or line end. This ties the comment to this signature, so one taken from
  // another file fails.
  std::string both(reinterpret_cast<const char*>(sig64), 64);
  both += comment;
  if (crypto_sign_verify_detached(global, reinterpret_cast<const unsigned char*>(both.data()), both.size(),
                                  key->key.data()))
    return fail("the signature's trusted comment does not match it");
  // Reached only when both signatures hold, so callers may rely on the comment. It is copied
  // because the view points into sig.
  return Signed{std::string(comment), keyIdText(id)};
}

}  // namespace vessora
