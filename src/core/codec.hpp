#pragma once
// The byte and text codecs every subsystem shares: hexadecimal digits,
// Base64 both ways, percent-decoding and a UTF-8 appender. One copy each,
// so that a rule (the case of digits, the padding of Base64, what a
// malformed escape means) holds the same everywhere.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mg::codec {

// The value of one hexadecimal digit in either case, or -1.
constexpr int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
constexpr bool is_hex_digit(char32_t c) { return hex_value(c) >= 0; }

// The lower-case digit of a value below 16.
constexpr char hex_digit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }

// Appends two lower-case digits per byte.
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);
std::string hex_text(std::span<const std::uint8_t> bytes);

// Reads exactly `out.size()` bytes from twice as many digits (either case).
// False, with `out` partly written, when the length or a digit is wrong.
bool read_hex(std::string_view text, std::span<std::uint8_t> out);

// A number of one or more hexadecimal digits (leading zeros allowed) whose
// value fits a byte, as Binary subtypes are written; nullopt otherwise.
std::optional<std::uint8_t> read_hex_byte_value(std::string_view text);

// Standard Base64 (RFC 4648 alphabet, padded to a multiple of four).
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

// What decoding demands of the bits below the last whole byte of a padded
// group: `any` takes them as they come; `zero` refuses a non-canonical text
// whose spare bits are set.
enum class SpareBits { any, zero };

// Strict standard Base64: the standard alphabet, length a multiple of four,
// at most two "=" and only at the end. nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text, SpareBits spare = SpareBits::any);

// Replaces every "%XY" (two hexadecimal digits in either case) by its byte;
// a "%" not followed by two digits is kept as written. The result may be
// any bytes: callers that need text repair or check it.
std::string percent_decode(std::string_view text);

// Appends the shortest decimal digits that read back as the finite `value`,
// placed around the decimal point without an exponent: 0.1, 1e23 as
// "100000000000000000000000", 2.0 as "2" (no point for whole numbers),
// -0.0 as "-0". Fixed notation alone would print the exact binary value of
// large numbers (1e23 as 99999999999999991611392).
void append_shortest_decimal(std::string& out, double value);

// Appends the UTF-8 form of `c` to `out`, which may be a std::string or a
// zeroing buffer (anything with push_back(char)). A surrogate or a value
// above U+10FFFF is written as U+FFFD.
template <class Out>
void append_utf8(Out& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | (c >> 6));
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | (c >> 12));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | (c >> 18));
    put(0x80 | ((c >> 12) & 0x3F));
    put(0x80 | ((c >> 6) & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

}  // namespace mg::codec
