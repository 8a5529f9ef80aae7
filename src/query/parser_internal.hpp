#pragma once
// Internal pieces of the shell-syntax parser shared by the grammar, the
// constructor calls and the entry points. Not for use outside src/query.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "query/value.hpp"

namespace mg::query::detail {

// Arrays, objects and argument lists may nest this deep. The server itself
// refuses documents nested more than 100 levels; the bound only keeps hostile
// input from exhausting the stack.
inline constexpr int kMaxDepth = 256;

// The state of one parse: the text decoded once into scalar values, so that
// positions and look-ahead are plain index operations.
class Cursor {
 public:
  explicit Cursor(std::u32string chars) : chars_(std::move(chars)) {}

  bool at_end() const { return pos_ >= chars_.size(); }
  char32_t peek() const { return chars_[pos_]; }
  // The character `ahead` places after pos, or 0 past the end.
  char32_t peek_at(std::size_t ahead) const {
    return pos_ + ahead < chars_.size() ? chars_[pos_ + ahead] : char32_t{0};
  }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }
  void advance(std::size_t n = 1) { pos_ += n; }
  std::size_t size() const { return chars_.size(); }
  char32_t at(std::size_t i) const { return chars_[i]; }
  std::u32string_view slice(std::size_t begin, std::size_t end) const {
    return std::u32string_view(chars_).substr(begin, end - begin);
  }

  // Nesting of arrays, objects and argument lists.
  int depth = 0;
  // When set, the first key an object repeats is noted in `repeated_key`
  // (the parse itself keeps the last value, as the shell does).
  bool note_repeats = false;
  std::optional<std::string> repeated_key;

  // Advances over blanks and comments.
  void skip_blanks() {
    if (pos_ < chars_.size()) {
      char32_t c = chars_[pos_];
      // Most tokens start with a printable ASCII character that is no "/".
      if (c > ' ' && c < 0x80 && c != '/') return;
    }
    skip_blanks_slow();
  }
  void skip_blanks_slow();
  // An error with "line" and "col" (1-based, in characters) of `at`.
  AppError error_at(std::string code, std::size_t at) const;
  AppError error_here(std::string code) const { return error_at(std::move(code), pos_); }

 private:
  std::u32string chars_;
  std::size_t pos_ = 0;
};

// One character as UTF-8 text, for the "char", "found" and "expected" params.
std::string char_text(char32_t c);

Result<Value> parse_value_at(Cursor& cur);
Result<std::string> parse_string_literal(Cursor& cur);
std::u32string_view read_identifier(Cursor& cur);
Status expect_char(Cursor& cur, char32_t c);
// Sorts the option letters by code point and keeps each once.
Value build_regex(std::string pattern, std::string_view flags);
Result<Value> parse_identifier_value(Cursor& cur);

// The constructor call named `name`, the cursor at the "(" after it; `start`
// is where the call began ("new" included), for error positions.
Result<Value> parse_call(Cursor& cur, std::string name, std::size_t start);

// Reads a document shaped as one Extended JSON value (its first key one of
// the fifteen keys); none when the shape is not accepted.
std::optional<Value> read_extended_json_value(const Document& doc);
bool is_extended_json_key(std::string_view key);

// An RFC 3339 date-time with its offset, to milliseconds since the epoch.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace mg::query::detail
