#include "ai/text.hpp"

#include "core/utf8.hpp"

namespace mg::ai {
namespace {

// Start offset of each scalar value is found by walking forward; the last
// characters need the offsets from the end, so walk once and remember.
std::size_t step(std::string_view s, std::size_t i) {
  std::size_t len = 0;
  utf8_char_at(s, i, len);
  return len;
}

}  // namespace

bool is_blank(std::string_view text) { return is_unicode_blank(text); }

std::string collapse_unicode_space(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    if (is_unicode_space(utf8_char_at(text, i, len))) {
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
