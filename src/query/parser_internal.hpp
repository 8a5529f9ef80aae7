#pragma once
// Internal pieces of the shell-syntax parser shared by the grammar, the
// constructor calls and the entry points. Not for use outside src/query.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.hpp"
#include "core/error.hpp"
#include "query/text.hpp"
#include "query/value.hpp"

namespace mg::query::detail {

// Arrays, objects and argument lists may nest this deep. The server itself
// refuses documents nested more than 100 levels; the bound only keeps hostile
// input from exhausting the stack.
inline constexpr int kMaxDepth = 256;

// The state of one parse over the caller's UTF-8 text, which must outlive
// it. The text is read where it lies, a character decoded when it is looked
// at: a large document is never copied into a wider form. Positions are
// byte offsets; errors count their line and column in characters.
class Cursor {
 public:
  // The parse stops with "parse.stopped" once the token of the call that
  // runs on this thread (ThreadCancel) is cancelled: a huge text ends soon
  // after its caller has gone or its turn was stopped.
  explicit Cursor(std::string_view text) : text_(text), cancel_(ThreadCancel::current()) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The character at pos, or 0 at the end.
  char32_t peek() const { return pos_ < text_.size() ? char_at(pos_).value : char32_t{0}; }
  // The character `ahead` characters after pos, or 0 past the end.
  char32_t peek_at(std::size_t ahead) const {
    std::size_t at = pos_;
    for (; ahead > 0 && at < text_.size(); --ahead) at += char_at(at).length;
    return at < text_.size() ? char_at(at).value : char32_t{0};
  }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }
  // Moves `n` characters on.
  void advance(std::size_t n = 1) {
    for (; n > 0 && pos_ < text_.size(); --n) pos_ += char_at(pos_).length;
  }
  std::size_t size() const { return text_.size(); }
  // The byte at `i`; ASCII characters are single bytes that never occur
  // within another character.
  char byte_at(std::size_t i) const { return text_[i]; }
  std::string_view slice(std::size_t begin, std::size_t end) const { return text_.substr(begin, end - begin); }

  // Nesting of arrays, objects and argument lists.
  int depth = 0;
  // When set, the first key an object repeats is noted in `repeated_key`
  // (the parse itself keeps the last value, as the shell does).
  bool note_repeats = false;
  std::optional<std::string> repeated_key;
  // The end of the text whose members a large object has counted ahead.
  std::size_t counted_to = 0;

  // Advances over blanks and comments.
  void skip_blanks() {
    if (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      // Most tokens start with a printable ASCII character that is no "/".
      if (c > ' ' && c < 0x80 && c != '/') return;
    }
    skip_blanks_slow();
  }
  void skip_blanks_slow();
  // An error with "line" and "col" (1-based, in characters) of `at`.
  AppError error_at(std::string code, std::size_t at) const;
  AppError error_here(std::string code) const { return error_at(std::move(code), pos_); }

  // Counts a value; every 4096 values, whether the parse must stop.
  bool stopped() { return cancel_ != nullptr && (++values_ & 0xFFF) == 0 && cancel_->is_cancelled(); }
  // Whether the parse must stop, asked now: for scans that read text
  // rather than values.
  bool stop_asked() const { return cancel_ != nullptr && cancel_->is_cancelled(); }

 private:
  text::Scalar char_at(std::size_t at) const {
    const auto b = static_cast<unsigned char>(text_[at]);
    if (b < 0x80) return {b, 1};
    return text::decode_at(text_, at);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  const CancelToken* cancel_;
  std::size_t values_ = 0;
};

// One character as UTF-8 text, for the "char", "found" and "expected" params.
std::string char_text(char32_t c);

Result<Value> parse_value_at(Cursor& cur);
// The items of the array at the cursor, each handed to `each` as soon as it
// is read (the first error `each` returns ends the read); the cursor ends
// after the closing bracket.
Status parse_array_items(Cursor& cur, const std::function<Status(Value&&)>& each);
Result<std::string> parse_string_literal(Cursor& cur);
// An object key: a quoted string or a run of word characters and dots.
Result<std::string> parse_key(Cursor& cur);
std::string_view read_identifier(Cursor& cur);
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

// The steps of the readers that write what they read without a tree
// (text_to_bson, text_to_json).

// Past blanks, whether the next character is `c`, or the text ends.
inline bool at(Cursor& cur, char32_t c) {
  cur.skip_blanks();
  return !cur.at_end() && cur.peek() == c;
}
inline bool at_end(Cursor& cur) {
  cur.skip_blanks();
  return cur.at_end();
}
// Whether the object at the cursor (on its "{") begins with an Extended
// JSON key, so that it may spell one value; the cursor stays where it is.
inline bool spells_one_value(Cursor& cur) {
  const std::size_t start = cur.pos();
  cur.advance();
  cur.skip_blanks();
  bool extended = false;
  if (!cur.at_end() && cur.peek() != '}') {
    auto key = parse_key(cur);
    extended = key && is_extended_json_key(*key);
  }
  cur.set_pos(start);
  return extended;
}
// After a value: a comma, or `close` (then `ended`), moved past; false at
// anything else.
inline bool next_or_end(Cursor& cur, char32_t close, bool& ended) {
  cur.skip_blanks();
  if (cur.at_end()) return false;
  const char32_t c = cur.peek();
  cur.advance();
  ended = c == close;
  return ended || c == ',';
}

// An RFC 3339 date-time with its offset, to milliseconds since the epoch.
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

}  // namespace mg::query::detail
