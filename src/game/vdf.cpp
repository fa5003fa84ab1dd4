/*
 * Reads Steam's binary key-value format into a tree of nodes and writes it back. parse drives a
 * Reader whose single position moves forward through the bytes, with entries calling itself for
 * each nested map; write walks the tree in the same order. Values stay as the raw bytes read, and
 * maps remember their end byte, so a document nobody edits comes out byte for byte the same.
 */
#include "vdf.h"

#include <cstring>

#include "core/paths.h"

namespace vessora::vdf {

namespace {

struct Reader {
  std::string_view in;
  size_t at = 0;

  bool cstring(std::string& out) {
    size_t z = in.find('\0', at);
    if (z == std::string_view::npos) return false;
    out.assign(in.substr(at, z - at));
    at = z + 1;
    return true;
  }
  bool bytes(size_t n, std::string& out) {
    // Compared by subtraction, which cannot wrap: at never goes beyond the size.
    if (in.size() - at < n) return false;
    out.assign(in.substr(at, n));
    at += n;
    return true;
  }
  bool wide(std::string& out) {  // UTF-16 units up to and with a zero unit
    // Steps by whole units, so zeros that straddle two of them do not end the text: in 41 00 00 01
    // neither pair is zero.
    for (size_t i = at; i + 1 < in.size(); i += 2)
      if (in[i] == 0 && in[i + 1] == 0) return bytes(i + 2 - at, out);
    return false;
  }

  // The entries of a map up to its end byte.
  Error entries(Node& m, int depth) {
    // Each level is a call on the stack, so the limit keeps deeply nested input from exhausting
    // it. The root is depth 0, and depth 65 is refused.
    if (depth > 64) return Error("nested too deeply");
    for (;;) {
      if (at >= in.size()) return Error("ends early");
      auto t = static_cast<uint8_t>(in[at++]);
      // Either byte ends a map; the one found is kept for put to write again.
      if (t == 8 || t == 11) {
        m.end = t;
        return {};
      }
      Node n;
      n.type = t;
      if (!cstring(n.key)) return Error("ends in a key");
      bool ok = true;
      switch (t) {
        case map:
          if (Error e = entries(n, depth + 1)) return e;
          break;
        // The zero that cstring drops is put back, so raw holds the value exactly as stored;
        // text() takes it off again.
        case string: ok = cstring(n.raw) && (n.raw.push_back('\0'), true); break;
        case int32: case float32: case pointer: case color: ok = bytes(4, n.raw); break;
        case uint64: case int64: ok = bytes(8, n.raw); break;
        case wstring: ok = wide(n.raw); break;
        // The length of an unknown type is unknown too, so it cannot be skipped and the whole
        // parse fails.
        default: return Error("unknown value type " + std::to_string(t));
      }
      if (!ok) return Error("ends in a value");
      m.kids.push_back(std::move(n));
    }
  }
};

void put(std::string& out, const Node& n) {
  out += static_cast<char>(n.type);
  out += n.key;
  out += '\0';
  if (n.type != map) {
    out += n.raw;
    return;
  }
  for (auto& k : n.kids) put(out, k);
  out += static_cast<char>(n.end);
}

}  // namespace

std::string Node::text() const {
  if (type != string || raw.empty()) return "";
  return raw.substr(0, raw.size() - 1);
}

int32_t Node::number() const {
  if (type != int32 || raw.size() != 4) return 0;
  // Lowest byte first: 01 00 00 80 gives 0x80000001, or -2147483647. Going through uint8_t keeps a
  // signed char of 0x80 or more from filling the higher bits with ones.
  auto u = static_cast<uint32_t>(static_cast<uint8_t>(raw[0])) | static_cast<uint32_t>(static_cast<uint8_t>(raw[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(raw[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(raw[3])) << 24;
  return static_cast<int32_t>(u);
}

Node* Node::find(std::string_view k) {
  // Case is ignored, so "appid" also finds "AppID"; of several equal keys the first is taken.
  for (auto& n : kids)
    if (lower(n.key) == lower(k)) return &n;
  return nullptr;
}
const Node* Node::find(std::string_view k) const { return const_cast<Node*>(this)->find(k); }

Node textNode(std::string_view key, std::string_view value) {
  Node n;
  n.type = string;
  n.key = key;
  n.raw = std::string(value) + '\0';
  return n;
}

Node numberNode(std::string_view key, int32_t value) {
  Node n;
  n.type = int32;
  n.key = key;
  auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; i++) n.raw += static_cast<char>((u >> (8 * i)) & 0xff);
  return n;
}

Node mapNode(std::string_view key, std::vector<Node> kids) {
  Node n;
  n.key = key;
  n.kids = std::move(kids);
  return n;
}

// An existing entry keeps its place and its key's spelling; only its value changes.
void Node::setText(std::string_view k, std::string_view value) {
  Node n = textNode(k, value);
  if (Node* o = find(k)) {
    n.key = o->key;
    *o = std::move(n);
  } else {
    kids.push_back(std::move(n));
  }
}

void Node::setNumber(std::string_view k, int32_t value) {
  Node n = numberNode(k, value);
  // The old node's type goes with its value: an entry that held text becomes an int32.
  if (Node* o = find(k)) {
    n.key = o->key;
    *o = std::move(n);
  } else {
    kids.push_back(std::move(n));
  }
}

Result<Document> parse(std::string_view bytes) {
  Reader r{bytes};
  Document d;
  if (Error e = r.entries(d.root, 0)) return fail(e);
  // Leftover bytes have no place in the tree and would be lost on writing, so they are refused.
  if (r.at != bytes.size()) return fail("bytes after the end");
  return d;
}

std::string write(const Document& d) {
  std::string out;
  for (auto& k : d.root.kids) put(out, k);
  // The root has no type byte or key of its own, just its entries and this end byte, as parse
  // expects.
  out += static_cast<char>(d.root.end);
  return out;
}

}  // namespace vessora::vdf
