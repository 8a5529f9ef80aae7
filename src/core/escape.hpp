#pragma once
// The backslash escapes of quoted strings, decoded in one place for the two
// dialects we read: strict JSON (stored files, whose every fault is refused)
// and the shell's string literals (typed by people, read leniently as the
// shell reads them).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec.hpp"

namespace mg::escape {

enum class Dialect {
  // \" \\ \/ \b \f \n \r \t and \uXXXX with exactly four digits, surrogates
  // only in pairs; anything else is a fault.
  json,
  // As JSON, and: \0 is NUL, \u takes an optional "+" and fewer digits where
  // the text ends, a surrogate half alone stands as U+FFFD, and any other
  // character after the backslash stands for itself.
  shell,
};

enum class Fault {
  none,
  // A \u escape whose digits are missing or wrong.
  bad_unicode,
  // A JSON escape of an unknown letter, or a surrogate half alone.
  refused,
};

// The character a one-letter escape stands for, or nullopt where the letter
// needs more (\u) or is no escape of the dialect.
constexpr std::optional<char> letter_escape(char32_t letter, Dialect dialect) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return static_cast<char>(letter);
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case '0':
      if (dialect == Dialect::shell) return '\0';
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

constexpr bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
constexpr char32_t combine_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// A text read byte by byte, for the JSON dialect, whose escapes are ASCII.
// The shell's parser passes its own cursor, which reads whole characters;
// both offer at_end, peek, peek_at, advance, pos and set_pos.
class ByteSource {
 public:
  ByteSource(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}
  bool at_end() const { return pos_ >= text_.size(); }
  char32_t peek() const { return peek_at(0); }
  char32_t peek_at(std::size_t ahead) const {
    return pos_ + ahead < text_.size() ? static_cast<unsigned char>(text_[pos_ + ahead]) : char32_t{0};
  }
  void advance(std::size_t n = 1) { pos_ = pos_ + n < text_.size() ? pos_ + n : text_.size(); }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// The number of a \u escape, the source just after the "u": the next four
// characters (JSON: exactly four hexadecimal digits; shell: fewer where the
// text ends, an optional "+" first). nullopt, with what was read consumed,
// when they are not.
template <class Source>
std::optional<char32_t> read_unicode_number(Source& src, Dialect dialect) {
  char32_t read[4];
  std::size_t count = 0;
  for (; count < 4 && !src.at_end(); ++count) {
    read[count] = src.peek();
    src.advance();
  }
  std::size_t first = 0;
  if (dialect == Dialect::json) {
    if (count < 4) return std::nullopt;
  } else if (count > 0 && read[0] == '+') {
    first = 1;
  }
  if (first == count) return std::nullopt;
  char32_t code = 0;
  for (std::size_t i = first; i < count; ++i) {
    const int digit = codec::hex_value(read[i]);
    if (digit < 0) return std::nullopt;
    code = code * 16 + static_cast<char32_t>(digit);
  }
  return code;
}

// Decodes one escape, the source just after its backslash and at a
// character (the caller has checked the text goes on): appends what it
// stands for to `out` (a std::string or a zeroing buffer) and leaves the
// source after it. On a fault the source stands after what was read.
template <class Source, class Out>
Fault decode_escape(Source& src, Out& out, Dialect dialect) {
  const char32_t letter = src.peek();
  src.advance();
  if (auto c = letter_escape(letter, dialect)) {
    out.push_back(*c);
    return Fault::none;
  }
  if (letter != 'u') {
    if (dialect == Dialect::json) return Fault::refused;
    codec::append_utf8(out, letter);
    return Fault::none;
  }
  auto code = read_unicode_number(src, dialect);
  if (!code) return Fault::bad_unicode;
  // A character above U+FFFF is written as two escapes, a high surrogate
  // directly followed by a low one.
  if (is_high_surrogate(*code)) {
    const std::size_t second = src.pos();
    if (src.peek_at(0) == '\\' && src.peek_at(1) == 'u') {
      src.advance(2);
      const auto low = read_unicode_number(src, dialect);
      if (low && is_low_surrogate(*low)) {
        codec::append_utf8(out, combine_surrogates(*code, *low));
        return Fault::none;
      }
    }
    if (dialect == Dialect::json) return Fault::refused;
    src.set_pos(second);
  } else if (is_low_surrogate(*code) && dialect == Dialect::json) {
    return Fault::refused;
  }
  // A half alone is written as U+FFFD.
  codec::append_utf8(out, *code);
  return Fault::none;
}

}  // namespace mg::escape
