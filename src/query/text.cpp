/*
 * Decodes and repairs UTF-8, trims Unicode blanks, and reads and writes numbers as text. decode_at
 * is the base of the byte-wise functions: append_well_formed and trim_blanks step by the length it
 * returns, which is at least 1, so their loops always move on. The number readers accept a text
 * only as a whole and give none for anything left over. No state is kept between calls.
 */
#include "query/text.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/ascii.hpp"

namespace mg::query::text {

// `at` must lie inside `bytes`, as the first byte is read unchecked. Malformed input gives U+FFFD
// with length 1.
Scalar decode_at(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  const std::size_t left = bytes.size() - at;
  const unsigned char b = *p;
  if (b < 0x80) return {b, 1};
  std::size_t len = 0;
  char32_t c = 0;
  // The smallest character that needs this many bytes; it exposes overlong forms. C0 80 would
  // decode to 0, below 0x80, and is refused.
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    c = b & 0x1F;
    min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    c = b & 0x0F;
    min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    c = b & 0x07;
    min = 0x10000;
  }
  // The length is compared with what is left before any continuation byte is read, so a sequence
  // cut off at the end is malformed and not read past.
  bool ok = len > 0 && left >= len;
  for (std::size_t i = 1; ok && i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      ok = false;
    } else {
      // Each continuation byte adds six bits: for C3 A9, 0x03 shifted by six is 0xC0, and 0x29
      // makes it 0xE9.
      c = (c << 6) | (p[i] & 0x3F);
    }
  }
  // Surrogates and values above U+10FFFF are not valid characters even when their bytes are well
  // shaped.
  if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
  // Only one byte is given up, so a good character after a broken lead survives: E2 41 reads as
  // U+FFFD, then "A".
  if (!ok) return {0xFFFD, 1};
  return {c, len};
}

void append_well_formed(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Well-formed runs are copied in one go.
    std::size_t j = i;
    for (;;) {
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      if (j == bytes.size()) break;
      const Scalar s = decode_at(bytes, j);
      // A U+FFFD really present in the text takes three bytes, so the length tells it from a
      // decoding failure.
      if (s.value == 0xFFFD && s.length == 1) break;
      j += s.length;
    }
    out.append(bytes.substr(i, j - i));
    if (j == bytes.size()) break;
    // Every byte that fails to decode gets its own replacement character, and decoding resumes at
    // the next byte.
    codec::append_utf8(out, char32_t{0xFFFD});
    i = j + 1;
  }
}

void append_utf8(std::string& out, std::u32string_view chars) {
  std::size_t i = 0;
  // ASCII runs are copied in one go.
  while (i < chars.size()) {
    std::size_t j = i;
    while (j < chars.size() && chars[j] < 0x80) ++j;
    if (j > i) {
      std::size_t at = out.size();
      // The string grows once for the whole run, and the characters are then written straight into
      // it.
      out.resize(at + (j - i));
      char* dst = out.data() + at;
      for (std::size_t k = i; k < j; ++k) *dst++ = static_cast<char>(chars[k]);
      i = j;
    }
    if (i < chars.size()) codec::append_utf8(out, chars[i++]);
  }
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  // One byte per character is exact for ASCII and a lower bound otherwise; the string grows if it
  // needs more.
  out.reserve(chars.size());
  append_utf8(out, chars);
  return out;
}

bool is_blank_non_ascii(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_alphabetic_non_ascii(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Wider than the decimal digits: letter numbers and characters such as "½" count too.
bool is_numeric_non_ascii(char32_t c) {
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

namespace {

// Decodes the scalar that starts at `i`; returns its length.
std::size_t scalar_at(std::string_view s, std::size_t i, char32_t& c) {
  const Scalar scalar = decode_at(s, i);
  c = scalar.value;
  return scalar.length;
}

// Length of the last scalar ending at `end` (exclusive).
std::size_t last_scalar_start(std::string_view s, std::size_t end) {
  // Needs `end` above 0. Steps back over at most three continuation bytes, the most a character
  // can have, and returns the index where the character starts.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

}  // namespace

std::string_view trim_blanks(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    std::size_t len = scalar_at(s, begin, c);
    if (!is_blank(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = last_scalar_start(s, end);
    char32_t c;
    std::size_t len = scalar_at(s, start, c);
    // A character that does not reach `end` means stray bytes follow it, which are not blank. For
    // a space followed by 80, the space ends at 1 while `end` is 2, so trimming stops.
    if (start + len != end || !is_blank(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::int64_t> read_int64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool plus = s.front() == '+';
  std::string_view body = plus ? s.substr(1) : s;
  // from_chars takes no leading "+", so one was removed above; a second one is refused here.
  if (body.empty() || body.front() == '+') return std::nullopt;
  std::size_t digits_at = body.front() == '-' ? 1 : 0;
  if (digits_at >= body.size()) return std::nullopt;
  for (std::size_t i = digits_at; i < body.size(); ++i) {
    if (body[i] < '0' || body[i] > '9') return std::nullopt;
  }
  // Refuses "+-5", whose body "-5" would otherwise be read as a number.
  if (plus && digits_at == 1) return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // A number outside the 64-bit range, such as 9223372036854775808, gives none and is not clamped.
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return v;
}

// Checks the spelling by hand before from_chars converts it, so words such as "inf" are refused
// here. The scan also notes the size of the number, which is needed when the conversion goes out
// of range.
std::optional<double> read_decimal_double(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const std::size_t mantissa_at = i;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  // Decimal exponent of the first non-zero digit, relative to the point.
  std::int64_t lead = 0;
  bool nonzero = false;
  std::size_t digits_before_point = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (!nonzero && s[i] != '0') {
      nonzero = true;
      digits_before_point = 0;
    }
    if (nonzero) ++digits_before_point;
    ++int_digits;
    ++i;
  }
  // Leading zeros are not counted: "1234" gives 3 and "007" gives 0.
  if (nonzero) lead = static_cast<std::int64_t>(digits_before_point) - 1;
  if (i < s.size() && s[i] == '.') {
    ++i;
    // Places after the point count down from -1, so ".005" sets `lead` to -3.
    std::int64_t place = -1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (!nonzero && s[i] != '0') {
        nonzero = true;
        lead = place;
      }
      --place;
      ++frac_digits;
      ++i;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Saturate: anything this large is far outside the double range.
      if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
      ++exp_digits;
      ++i;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  const double sign = negative ? -1.0 : 1.0;
  // Zero is settled here, whatever its exponent, and keeps its sign: "-0" gives negative zero.
  if (!nonzero) return std::copysign(0.0, sign);
  double value = 0;
  // from_chars takes no leading "+"; start at the "-" or at the digits.
  const char* first = s.data() + (negative ? mantissa_at - 1 : mantissa_at);
  auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), value, std::chars_format::general);
  // "1e400" has lead 0 and exponent 400, so it becomes infinity; "0.001e-400" has -3 and -400, so
  // it becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // from_chars reports the range error without a value: a leading digit
    // at or above the units place means the number was too large.
    return lead + exponent >= 0 ? sign * std::numeric_limits<double>::infinity() : std::copysign(0.0, sign);
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  (void)mantissa_end;
  return value;
}

// The sign is taken off only to compare the words, which match in either case; the number reader
// gets the text with its sign.
std::optional<double> read_double_or_word(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_nocase(body, "nan")) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  return read_decimal_double(s);
}

std::string shortest_positional(double d) {
  // NaN and the infinities have no decimal digits, so they are spelled out before the decimal
  // writer is called.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out;
  codec::append_shortest_decimal(out, d);
  return out;
}

}  // namespace mg::query::text
