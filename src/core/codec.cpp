/*
 * Converts bytes to text and back as hexadecimal, Base64 and percent escapes, and writes doubles
 * as plain decimal digits. The append functions extend the caller's string and keep what it
 * already held. The hexadecimal and Base64 readers refuse malformed text, while percent decoding
 * copies what it can't read. Both Base64 directions rest on one alphabet, from which the decoding
 * table is built at compile time.
 */
#include "core/codec.hpp"

#include <array>
#include <charconv>

namespace mg::codec {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or -1 outside the alphabet. "=" is -1 too, so padding in the
// wrong place fails like any bad character.
constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kBase64Table = make_base64_table();

}  // namespace

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  out.reserve(out.size() + bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(hex_digit(b >> 4));
    out.push_back(hex_digit(b));
  }
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

// The length check comes first because the loop indexes `text` by the size of `out`.
bool read_hex(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(static_cast<unsigned char>(text[2 * i]));
    const int lo = hex_value(static_cast<unsigned char>(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::optional<std::uint8_t> read_hex_byte_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    const int digit = hex_value(static_cast<unsigned char>(c));
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
    // Checked after each digit, so the value can't overflow however long the text is: "0001F"
    // gives 31, "100" reaches 256 and is refused.
    if (value > 0xFF) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t size = bytes.size();
  const std::uint8_t* data = bytes.data();
  const std::size_t start = out.size();
  // Rounds up to whole groups of three bytes: 4 bytes make 2 groups, so 8 characters.
  out.resize(start + (size + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *p++ = kBase64Alphabet[(v >> 18) & 63];
    *p++ = kBase64Alphabet[(v >> 12) & 63];
    *p++ = kBase64Alphabet[(v >> 6) & 63];
    *p++ = kBase64Alphabet[v & 63];
  }
  // One byte left gives two digits and "==" (0x4D becomes "TQ=="); two bytes give three digits and
  // one "=".
  if (i < size) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{data[i + 1]} << 8;
    *p++ = kBase64Alphabet[(v >> 18) & 63];
    *p++ = kBase64Alphabet[(v >> 12) & 63];
    *p++ = i + 1 < size ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
}

// With `any`, "TR==" decodes to the same byte as "TQ=="; with `zero` it is refused, as its four
// spare bits are 0001.
std::optional<std::string> decode_base64(std::string_view text, SpareBits spare) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') {
    // An "=" before a last character that isn't one, as in "TQ=A". A third "=" stays in the body
    // and fails the table lookup.
    if (padding != 1) return std::nullopt;
    ++padding;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const std::size_t body = text.size() - padding;
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    const std::int8_t v = kBase64Table[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    // Old bits are never cleared: they shift out at the top, and at most the lowest 12 are still
    // needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // What is left is the spare bits of the last group (2 or 4 of them).
  if (spare == SpareBits::zero && bits > 0 && (acc & ((1U << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Scientific form yields the shortest digits; the exponent then says where the point goes among
// them.
void append_shortest_decimal(std::string& out, double value) {
  std::array<char, 32> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  std::string_view text(buf.data(), ec == std::errc() ? static_cast<std::size_t>(end - buf.data()) : 0);
  if (!text.empty() && text[0] == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  std::string_view mantissa = text.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = e_pos == std::string_view::npos ? std::string_view() : text.substr(e_pos + 1);
  // from_chars accepts a minus but no plus; left in, the "+" of "1e+23" would leave the exponent
  // at 0.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  std::array<char, 32> digits;
  std::size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  // Number of digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const auto n = static_cast<long>(count);
  // 1.5e-03 has point -2 and gives "0.0015"; 1e+23 has point 24 and gets 23 zeros; 1.25e+01 has
  // point 2 and gives "12.5".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits.data(), count);
  } else if (point >= n) {
    out.append(digits.data(), count);
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits.data(), static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits.data() + point, static_cast<std::size_t>(n - point));
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(static_cast<unsigned char>(text[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the digits, so decoded bytes aren't decoded again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    // Only the "%" of a bad escape is copied, and scanning resumes right after it: "%%41" gives
    // "%A".
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace mg::codec
