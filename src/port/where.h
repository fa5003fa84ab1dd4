// Where each value of a manifest stands in its text, so that the check can point at a line
// and column.
#pragma once
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vessora::port {

// Where a value starts in the text, and its key when it has one (byte offsets).
struct Spot {
  static constexpr size_t none = static_cast<size_t>(-1);
  size_t key = none, value = 0;
};

struct Located {
  nlohmann::json doc;
  std::map<std::string, Spot> at;  // by JSON pointer ("" is the whole document)
  // Keys given twice in one object (the parser keeps the last): pointer and key offset.
  std::vector<std::pair<std::string, size_t>> repeated;
};

struct SyntaxError {
  size_t offset = 0;
  std::string text;
};

// Parses text with nlohmann's SAX interface over an input that counts what the lexer read.
std::expected<Located, SyntaxError> locate(std::string_view text);

// 1-based line and column (in characters) of a byte offset.
std::pair<size_t, size_t> lineColumn(std::string_view text, size_t offset);

std::string pointerJoin(const std::string& parent, const std::string& key);
std::string pointerJoin(const std::string& parent, size_t index);

}  // namespace vessora::port
