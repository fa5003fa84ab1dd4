/*
 * Turns JSON text into a parsed document plus the byte offset of its values and object keys, filed
 * by JSON pointer. A first SAX pass runs over an iterator that publishes how many bytes the lexer
 * has consumed; each callback takes that count and searches back through the text to where its
 * token began. A stack of open objects and arrays supplies the pointers. Only text that passes
 * this way is parsed again into the document, and a separate helper turns offsets into lines and
 * columns.
 */
#include "port/where.h"

#include <iterator>
#include <set>

namespace vessora::port {

using nlohmann::json;

namespace {

// The lexer reads through this iterator, so `seen` is always how many bytes it consumed.
struct Counting {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p = nullptr;
  const char* base = nullptr;
  size_t* seen = nullptr;
  reference operator*() const { return *p; }
  Counting& operator++() {
    // The count is the distance from the start, not a tally, so iterator copies sharing it cannot
    // count a byte twice.
    ++p;
    *seen = static_cast<size_t>(p - base);
    return *this;
  }
  Counting operator++(int) {
    Counting c = *this;
    ++*this;
    return c;
  }
  bool operator==(const Counting& o) const { return p == o.p; }
};

bool numberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

class Recorder : public json::json_sax_t {
 public:
  Recorder(std::string_view text, const size_t& seen, Located& out) : text_(text), seen_(seen), out_(out) {}
  SyntaxError error;

  bool null() override { return scalar(literalStart()); }
  bool boolean(bool) override { return scalar(literalStart()); }
  bool number_integer(number_integer_t) override { return scalar(numberStart()); }
  bool number_unsigned(number_unsigned_t) override { return scalar(numberStart()); }
  bool number_float(number_float_t, const string_t&) override { return scalar(numberStart()); }
  bool string(string_t&) override { return scalar(stringStart()); }
  bool binary(binary_t&) override { return scalar(seen_); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.key = k;
    f.keyAt = stringStart();
    // A failed insert means this object already had the key; parsing goes on, and the later
    // value's spot replaces the earlier one in `at`.
    if (!f.keys.insert(k).second) out_.repeated.emplace_back(pointerJoin(f.pointer, k), f.keyAt);
    return true;
  }
  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
    std::string w = e.what();
    auto colon = w.find(": ");
    // The parser's position counts the bytes read, so one less is the offset of the last of them;
    // the cut at the first ": " leaves "syntax error ...".
    error = {at > 0 ? at - 1 : 0, colon == std::string::npos ? w : w.substr(colon + 2)};
    return false;
  }

 private:
  struct Frame {
    bool array = false;
    size_t index = 0;
    std::string pointer, key;
    size_t keyAt = Spot::none;
    std::set<std::string> keys;
  };
  std::string_view text_;
  // A reference, so each callback sees the count as it stands at its own token.
  const size_t& seen_;
  Located& out_;
  std::vector<Frame> frames_;

  // Must run exactly once for each value, since it advances the array's index; with no frame open
  // the pointer stays "", the whole document.
  std::string place(size_t start) {
    std::string ptr;
    Spot s{Spot::none, start};
    if (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.array) {
        ptr = pointerJoin(f.pointer, f.index++);
      } else {
        ptr = pointerJoin(f.pointer, f.key);
        s.key = f.keyAt;
      }
    }
    out_.at[ptr] = s;
    return ptr;
  }
  bool scalar(size_t start) {
    place(start);
    return true;
  }
  bool open(bool array) {
    // The bracket is the last byte consumed, hence the minus one.
    std::string ptr = place(seen_ - 1);
    frames_.push_back(Frame{array, 0, ptr, {}, Spot::none, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  // A string was read up to its closing quote: back to the opening one, the first quote
  // not escaped (inside a string every quote is).
  size_t stringStart() const {
    size_t q = seen_ - 1;
    while (q-- > 0) {
      if (text_[q] != '"') continue;
      size_t slashes = 0;
      while (q >= slashes + 1 && text_[q - slashes - 1] == '\\') slashes++;
      // An even run of backslashes escapes only itself: in "a\"b" the quote at offset 3 has one
      // before it and is passed over, and offset 0 is returned.
      if (slashes % 2 == 0) return q;
    }
    return 0;
  }
  size_t literalStart() const {
    size_t s = seen_;
    while (s > 0 && text_[s - 1] >= 'a' && text_[s - 1] <= 'z') s--;
    return s;
  }
  // The lexer has read one character past a number, unless the text ended there.
  size_t numberStart() const {
    // In [12, 7] the count is 4 after the comma is read: the first loop steps back to 3, the
    // second to 1, where 12 starts.
    size_t e = seen_;
    while (e > 0 && !numberChar(text_[e - 1])) e--;
    while (e > 0 && numberChar(text_[e - 1])) e--;
    return e;
  }
};

// Keeps a key's own slash from reading as a level of the pointer: "a/b~c" becomes "a~1b~0c".
std::string escapeKey(const std::string& k) {
  std::string r;
  for (char c : k) {
    if (c == '~') r += "~0";
    else if (c == '/') r += "~1";
    else r += c;
  }
  return r;
}

}  // namespace

std::string pointerJoin(const std::string& parent, const std::string& key) { return parent + "/" + escapeKey(key); }
std::string pointerJoin(const std::string& parent, size_t index) { return parent + "/" + std::to_string(index); }

std::expected<Located, SyntaxError> locate(std::string_view text) {
  Located out;
  size_t seen = 0;
  Recorder rec(text, seen, out);
  Counting first{text.data(), text.data(), &seen}, last{text.data() + text.size(), text.data(), &seen};
  if (!json::sax_parse(first, last, &rec)) return std::unexpected(rec.error);
  // json::parse throws on bad text, so it runs only once the first pass has accepted it.
  out.doc = json::parse(text);
  return out;
}

std::pair<size_t, size_t> lineColumn(std::string_view text, size_t offset) {
  size_t line = 1, col = 1;
  // An offset beyond the text gives the position at its end.
  for (size_t i = 0; i < offset && i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line++;
      col = 1;
    } else if ((c & 0xC0) != 0x80) {
      col++;  // continuation bytes belong to the character before
    }
  }
  return {line, col};
}

}  // namespace vessora::port
