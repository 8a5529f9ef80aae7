#include "ai/text.hpp"

#include "core/utf8.hpp"

namespace mg::ai {
namespace {

// Decodes the scalar value at `i` and its length; an ill-formed byte is one
// character of its own, which is never white space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  std::size_t bad = 0;
  len = utf8_sequence(s, i, bad);
  if (len == 0) {
    len = bad == 0 ? 1 : bad;
    return 0xFFFD;
  }
  auto b = static_cast<unsigned char>(s[i]);
  if (len == 1) return b;
  char32_t c = b & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Start offset of each scalar value is found by walking forward; the last
// characters need the offsets from the end, so walk once and remember.
std::size_t step(std::string_view s, std::size_t i) {
  std::size_t len = 0;
  decode_at(s, i, len);
  return len;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // Walk forward remembering where the trailing run of spaces began.
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    std::size_t len = 0;
    bool space = is_unicode_space(decode_at(text, i, len));
    i += len;
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string collapse_unicode_space(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    if (is_unicode_space(decode_at(text, i, len))) {
      space = true;
    } else {
      if (space && !out.empty()) out.push_back(' ');
      space = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += step(text, i)) ++n;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) i += step(text, i);
  return text.substr(0, i);
}

std::string_view last_chars(std::string_view text, std::size_t n) {
  std::size_t total = count_chars(text);
  if (total <= n) return text;
  std::size_t i = 0;
  for (std::size_t k = 0; k < total - n; ++k) i += step(text, i);
  return text.substr(i);
}

}  // namespace mg::ai
