/*
 * Writes doubles, dates and strings as Extended JSON text and reads date text back into
 * milliseconds since 1970. The append functions add to the end of the caller's string and leave
 * what stands before it alone; the date functions report input they cannot handle as an empty
 * optional. Strings are scanned eight bytes at a time where possible, and one with bad UTF-8 is
 * rolled back and written again from a repaired copy.
 */
#include "bson/scalar_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/civil_date.hpp"
#include "core/codec.hpp"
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
  // The search for a point must begin here, because `out` may already hold other text with a point
  // in it.
  const std::size_t start = out.size();
  codec::append_shortest_decimal(out, value);
  // Extended JSON marks a whole double as one: 2.0, not 2.
  if (out.find('.', start) == std::string::npos) out += ".0";
}

std::string double_text(double value) {
  std::string out;
  append_double_text(out, value);
  return out;
}

namespace {

// Fills from the right and pads with zeros: 7 at width 2 gives "07". Digits beyond the width are
// dropped, so the caller must pass a value that fits.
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
  // Moves on only after all the digits have passed; on failure `pos` is unchanged, though `value`
  // may hold a partial number.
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
  // Refusing negative values also lets the division and remainder below act as day number and time
  // of day; for negatives they would round towards zero.
  if (ms < 0 || ms > kLastRelaxedMs) return std::nullopt;
  const std::int64_t days = ms / kMsPerDay;
  auto rest = static_cast<unsigned>(ms % kMsPerDay);
  const CivilDate c = civil_from_days(days);
  // The punctuation is already in place and only the digits are overwritten. For 3723004 ms the
  // steps below take 1 hour, 2 minutes, 3 seconds and 4 ms, giving 1970-01-01T01:02:03.004Z.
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
  // The month is tested first, so days_in_month is asked only about months 1 to 12. Second 60 is
  // refused, so leap seconds do not parse.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  unsigned millis = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the third are read but cut off, not rounded: ".1239" gives 123.
      if (digits < 3) millis = millis * 10 + static_cast<unsigned>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales short fractions up to milliseconds: ".5" goes 5, 50, 500.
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
  // Text left over after the zone makes the whole date invalid.
  if (pos != text.size()) return std::nullopt;
  const std::int64_t days = days_from_civil(year, month, day);
  // The fields are local time, so the offset is subtracted to reach UTC: 12:00+02:00 takes off
  // 7200000 ms and gives 10:00.
  return days * kMsPerDay + static_cast<std::int64_t>(hour) * 3'600'000 + static_cast<std::int64_t>(minute) * 60'000 +
         static_cast<std::int64_t>(second) * 1000 + millis - offset_minutes * 60'000;
}

namespace {

// 0: copy as is; otherwise the character after the backslash ('u' for the
// \u00xx form).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  // The short forms must come after the loop, which has already marked these control characters
  // with 'u'. Bytes from 0x80 up stay 0; the scan handles them before it looks here.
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
  // A byte below 0x20 borrows in the subtraction and sets its high bit. A borrow can spill into
  // the next byte, but only from a byte that is itself a hit, so the yes or no for the whole chunk
  // stays right.
  const std::uint64_t control = (chunk - kOnes * 0x20) & ~chunk;
  // The XOR turns a matching byte into 0, and taking 1 from it sets the high bit. For 'a', 0x61 ^
  // 0x22 is 0x43, less 1 is 0x42, and the high bit stays clear.
  const std::uint64_t quote = chunk ^ (kOnes * '"');
  const std::uint64_t backslash = chunk ^ (kOnes * '\\');
  const std::uint64_t has_quote = (quote - kOnes) & ~quote;
  const std::uint64_t has_backslash = (backslash - kOnes) & ~backslash;
  return ((control | has_quote | has_backslash) & kHigh) != 0 || (chunk & kHigh) != 0;
}

void append_escape(std::string& out, char e, unsigned char c) {
  if (e == 'u') {
    const char seq[6] = {'\\', 'u', '0', '0', codec::hex_digit(c >> 4), codec::hex_digit(c)};
    out.append(seq, 6);
  } else {
    const char seq[2] = {'\\', e};
    out.append(seq, 2);
  }
}

}  // namespace

// Returns false on bad UTF-8, with `out` back at its old length.
bool append_json_string_checked(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.reserve(start + text.size() + 2);
  out.append(1, '"');
  const char* data = text.data();
  const std::size_t n = text.size();
  // Start of the bytes not yet copied. Plain stretches go out in one append: for a"b the quote
  // first flushes a, then its escape is written and `run` moves to b.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t chunk;
      // memcpy reads the eight bytes at any alignment.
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
      // A valid sequence is not escaped; it stays in the current run.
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
  // The repaired copy is made only after the first attempt fails. That attempt has removed its own
  // output, so nothing is written twice.
  if (!append_json_string_checked(out, text)) append_json_string_checked(out, repaired_utf8(text));
}

}  // namespace mg::bson::detail
