// Steam's binary key-value format (shortcuts.vdf), read into a tree that writes back
// byte for byte: every value keeps its stored bytes, so entries we do not touch stay
// exactly as Steam or another tool left them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vessora::vdf {

enum Type : uint8_t { map = 0, string = 1, int32 = 2, float32 = 3, pointer = 4, wstring = 5, color = 6, uint64 = 7,
                      int64 = 10 };

struct Node {
  uint8_t type = map;
  std::string key;
  std::string raw;          // the value as stored: a string with its terminator, an int's 4 bytes...
  std::vector<Node> kids;   // a map's entries, in their order
  uint8_t end = 8;          // the byte that closed the map (8, or 11 in the alternative form)

  // Readers of a value as stored; empty or 0 for a node of another type.
  std::string text() const;
  int32_t number() const;
  // The first entry named key (compared without case, as Steam does), or nullptr.
  Node* find(std::string_view key);
  const Node* find(std::string_view key) const;
  // Sets or adds an entry of a type and value.
  void setText(std::string_view key, std::string_view value);
  void setNumber(std::string_view key, int32_t value);
};

Node textNode(std::string_view key, std::string_view value);
Node numberNode(std::string_view key, int32_t value);
Node mapNode(std::string_view key, std::vector<Node> kids = {});

// A whole file: the root's entries, closed by its end byte.
struct Document {
  Node root;
};

// Fails on anything that is not a complete document (truncated, an unknown type, bytes
// after the end, nesting past 64 levels).
Result<Document> parse(std::string_view bytes);
std::string write(const Document& d);

}  // namespace vessora::vdf
