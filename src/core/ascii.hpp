#pragma once
// ASCII letter case, for names that protocols and servers compare without
// regard to case in ASCII only (no locale, no other character folded).

#include <cstddef>
#include <string>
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

// `text` with "A" to "Z" made lower case.
inline std::string ascii_lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// `text` without the bytes of `blanks` at either end: protocol texts whose
// optional white space is spaces and tabs (the default), or line ends too.
constexpr std::string_view trim_ascii(std::string_view text, std::string_view blanks = " \t") {
  auto begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Whether `text` holds a NUL byte, which names and strings that C code
// reads up to their first NUL cannot carry.
constexpr bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// `text` without spaces and tabs at either end, "A" to "Z" made lower case:
// a yes/no word or a switch as people write it.
inline std::string lower_trimmed(std::string_view text) { return ascii_lower_text(trim_ascii(text)); }

}  // namespace mg
