#pragma once
// ASCII letter case, for names that protocols and servers compare without
// regard to case in ASCII only (no locale, no other character folded).

#include <cstddef>
#include <string_view>

namespace mg {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal lengths and equal bytes, "A" to "Z" equal to "a" to "z".
constexpr bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace mg
