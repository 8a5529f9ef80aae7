/*
 * Validates, decodes, repairs and trims UTF-8. utf8_sequence alone decides what is well formed;
 * validation, repair and decoding step through text by the length it returns, and the latter two
 * by `bad` when it returns 0, so they agree on where each piece ends. Trimming and the blank test
 * build on the decoder. Functions that take an index read that byte at once, so the caller must
 * keep the index below the size.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace mg {

// Length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to the
// length of its maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // Only the second byte's range depends on the lead byte. Narrowing it rules out overlong forms
  // (E0 80, F0 80), surrogates (ED A0) and values above U+10FFFF (F4 90) before anything is
  // decoded.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each is an ill-formed
    // piece by itself.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted, since it may start the next character: E2 82 41 gives
      // `bad` = 2 and the 41 survives.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t chunk;
      std::memcpy(&chunk, text.data() + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII, whatever the byte order.
      if (chunk & 0x8080808080808080ULL) break;
      i += 8;
    }
    // ASCII text of 8 or 16 bytes is used up by the chunks, and utf8_sequence must not read at the
    // end.
    if (i >= n) break;
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(text, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_repaired_utf8(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8_sequence(text, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(text.data() + i, len);
      i += len;
    }
  }
}

std::string repaired_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  append_repaired_utf8(out, text);
  return out;
}

char32_t utf8_char_at(std::string_view s, std::size_t i, std::size_t& length) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t bad = 0;
  length = utf8_sequence(s, i, bad);
  if (length == 0) {
    length = bad;
    return U'\uFFFD';
  }
  if (length == 1) return b0;
  // The shift strips the length bits from the lead byte: masks 1F, 0F and 07 for lengths 2, 3 and
  // 4. E2 82 AC goes 2, 0x82, 0x20AC.
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Where the white space that `text` begins with ends.
std::size_t leading_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(utf8_char_at(text, begin, len))) break;
    begin += len;
  }
  return begin;
}

}  // namespace

bool is_unicode_blank(std::string_view text) { return leading_unicode_space(text) == text.size(); }

std::string_view trim_unicode(std::string_view text) {
  const std::size_t begin = leading_unicode_space(text);
  // Walk forward remembering where the trailing run of spaces began: a
  // character's start cannot be found from its end in ill-formed text.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    std::size_t len = 0;
    bool space = is_unicode_space(utf8_char_at(text, i, len));
    i += len;
    // Spaces move `i` but not `end`, so inner ones stay once a later character follows. All-space
    // text leaves `end` at `begin`, an empty view.
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

}  // namespace mg
