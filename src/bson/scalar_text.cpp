#include "bson/scalar_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/civil_date.hpp"
#include "core/utf8.hpp"

namespace mg::bson::detail {

void append_double_text(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // The shortest digits that read back as the same double, then placed
  // around the decimal point: fixed notation with no precision would print
  // the exact binary value of large numbers (1e300 as 1000...0525...).
  std::array<char, 32> buf;
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
  std::string_view text(buf.data(), static_cast<std::size_t>(end - buf.data()));
  if (!text.empty() && text[0] == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  std::string_view mantissa = text.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = text.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  char digits[24];
  std::size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  // Number of digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const auto n = static_cast<long>(count);
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, count);
  } else if (point >= n) {
    out.append(digits, count);
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<std::size_t>(n - point));
  }
}

std::string double_text(double value) {
  std::string out;
  append_double_text(out, value);
  return out;
}

namespace {

void put_digits(char* at, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Reads exactly `width` decimal digits at `pos`.
bool read_digits(std::string_view text, std::size_t& pos, int width, unsigned& value) {
  if (pos + static_cast<std::size_t>(width) > text.size()) return false;
  value = 0;
  for (int i = 0; i < width; ++i) {
    const char c = text[pos + static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += static_cast<std::size_t>(width);
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

constexpr std::int64_t kMsPerDay = 86'400'000;
// 9999-12-31T23:59:59.999Z.
constexpr std::int64_t kLastRelaxedMs = 253'402'300'799'999;

}  // namespace

std::optional<std::string> relaxed_date_text(std::int64_t ms) {
  if (ms < 0 || ms > kLastRelaxedMs) return std::nullopt;
  const std::int64_t days = ms / kMsPerDay;
  auto rest = static_cast<unsigned>(ms % kMsPerDay);
  const CivilDate c = civil_from_days(days);
  std::string text = "0000-00-00T00:00:00.000Z";
  put_digits(&text[0], static_cast<unsigned>(c.year), 4);
  put_digits(&text[5], c.month, 2);
  put_digits(&text[8], c.day, 2);
  put_digits(&text[11], rest / 3'600'000, 2);
  rest %= 3'600'000;
  put_digits(&text[14], rest / 60'000, 2);
  rest %= 60'000;
  put_digits(&text[17], rest / 1000, 2);
  put_digits(&text[20], rest % 1000, 3);
  return text;
}

std::optional<std::int64_t> parse_date_text(std::string_view text) {
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  unsigned millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 3) millis = millis * 10 + static_cast<unsigned>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (int i = digits; i < 3; ++i) millis *= 10;
  }
  std::int64_t offset_minutes = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const bool negative = text[pos] == '-';
    ++pos;
    unsigned oh = 0, om = 0;
    if (!read_digits(text, pos, 2, oh)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') ++pos;
    if (!read_digits(text, pos, 2, om) || oh > 23 || om > 59) return std::nullopt;
    offset_minutes = static_cast<std::int64_t>(oh * 60 + om) * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  return days * kMsPerDay + static_cast<std::int64_t>(hour) * 3'600'000 + static_cast<std::int64_t>(minute) * 60'000 +
         static_cast<std::int64_t>(second) * 1000 + millis - offset_minutes * 60'000;
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kBase64Table = make_base64_table();

}  // namespace

void append_base64(std::string& out, const std::uint8_t* data, std::size_t size) {
  const std::size_t start = out.size();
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
  if (i < size) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{data[i + 1]} << 8;
    *p++ = kBase64Alphabet[(v >> 18) & 63];
    *p++ = kBase64Alphabet[(v >> 12) & 63];
    *p++ = i + 1 < size ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') {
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
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

namespace {}  // namespace

namespace {

// 0: copy as is; otherwise the character after the backslash ('u' for the
// \u00xx form).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}

constexpr auto kEscape = make_escape_table();

}  // namespace

namespace {

// True when one of the eight bytes of `chunk` needs attention: a control
// character, '"', '\\' or a byte of a multi-byte sequence.
bool needs_attention(std::uint64_t chunk) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t control = (chunk - kOnes * 0x20) & ~chunk;
  const std::uint64_t quote = chunk ^ (kOnes * '"');
  const std::uint64_t backslash = chunk ^ (kOnes * '\\');
  const std::uint64_t has_quote = (quote - kOnes) & ~quote;
  const std::uint64_t has_backslash = (backslash - kOnes) & ~backslash;
  return ((control | has_quote | has_backslash) & kHigh) != 0 || (chunk & kHigh) != 0;
}

void append_escape(std::string& out, char e, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (e == 'u') {
    const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    out.append(seq, 6);
  } else {
    const char seq[2] = {'\\', e};
    out.append(seq, 2);
  }
}

}  // namespace

bool append_json_string_checked(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.reserve(start + text.size() + 2);
  out.append(1, '"');
  const char* data = text.data();
  const std::size_t n = text.size();
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, data + i, 8);
      if (!needs_attention(chunk)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t len = utf8_sequence(text, i, bad);
      if (len == 0) {
        out.resize(start);
        return false;
      }
      i += len;
      continue;
    }
    const char e = kEscape[c];
    if (e != 0) {
      out.append(data + run, i - run);
      append_escape(out, e, c);
      run = i + 1;
    }
    ++i;
  }
  out.append(data + run, n - run);
  out.append(1, '"');
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  if (!append_json_string_checked(out, text)) append_json_string_checked(out, repaired_utf8(text));
}

}  // namespace mg::bson::detail
