#pragma once
// Character and number helpers of the shell-syntax parser: UTF-8 decoding,
// the Unicode character classes, and exact conversions between decimal text
// and numbers (correctly rounded, independent of the locale).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec.hpp"

namespace mg::query::text {

// One Unicode scalar value of UTF-8 text and the bytes it takes.
struct Scalar {
  char32_t value = 0;
  std::size_t length = 0;
};
// The scalar that starts at byte `at` (< bytes.size()). The first byte of an
// ill-formed sequence is read alone, as U+FFFD, so that every byte of it
// becomes one U+FFFD and positions stay meaningful.
Scalar decode_at(std::string_view bytes, std::size_t at);
// Appends `bytes` with each byte of an ill-formed sequence replaced by
// U+FFFD, as decoding the text scalar by scalar and encoding it again would.
void append_well_formed(std::string& out, std::string_view bytes);
// Appends the UTF-8 form of `c` (a scalar value; surrogates become U+FFFD).
using codec::append_utf8;
// Appends the UTF-8 form of a run of characters.
void append_utf8(std::string& out, std::u32string_view chars);
std::string encode_utf8(std::u32string_view chars);

// The same classes for characters outside ASCII, through ICU.
bool is_blank_non_ascii(char32_t c);
bool is_alphabetic_non_ascii(char32_t c);
bool is_numeric_non_ascii(char32_t c);

// White_Space property (U+FEFF is not a blank).
inline bool is_blank(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return is_blank_non_ascii(c);
}
// Alphabetic property.
inline bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return is_alphabetic_non_ascii(c);
}
// General category Nd, Nl or No.
inline bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return is_numeric_non_ascii(c);
}
// Alphabetic, numeric, "$" or "_".
inline bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
  }
  return is_alphabetic_non_ascii(c) || is_numeric_non_ascii(c);
}

// Removes blanks (White_Space) at both ends of UTF-8 text.
std::string_view trim_blanks(std::string_view utf8);

// An optional "+" or "-" followed by one or more ASCII digits, within the
// signed 64-bit range. Nothing else is accepted.
std::optional<std::int64_t> read_int64(std::string_view s);

// An optional sign, digits with an optional ".", at least one digit, and an
// optional exponent ("e" or "E", optional sign, at least one digit). The
// nearest double; magnitudes beyond the double range give infinity of the
// sign, those below the smallest subnormal give zero of the sign.
std::optional<double> read_decimal_double(std::string_view s);

// read_decimal_double, plus the words inf, infinity and nan in any letter
// case, each with an optional sign.
std::optional<double> read_double_or_word(std::string_view s);

// The shortest digits that read back as `d`, placed in positional notation
// (no exponent): 1.5, 1, 1000000000000000000000, 0.0000001, -0. NaN gives
// "NaN" and the infinities "inf" and "-inf".
std::string shortest_positional(double d);

}  // namespace mg::query::text
