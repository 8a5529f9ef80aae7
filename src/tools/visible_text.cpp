/*
 * Walks UTF-8 text one character at a time and copies, escapes or replaces each by its Unicode
 * properties, as ICU reports them.
 */
#include "tools/visible_text.hpp"

#include <unicode/uchar.h>
#include <cstdint>
#include <cstdio>

#include "core/utf8.hpp"

namespace mg::tools {

bool is_hidden_char(char32_t c) {
  if (c == U'\n' || c == U'\t') return false;
  const auto cp = static_cast<UChar32>(c);
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_UNASSIGNED:
    case U_SURROGATE:
      return true;
    default:
      // Catches characters whose category looks ordinary: U+3164, the Hangul filler, counts as a
      // letter yet shows nothing.
      return u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
  }
}

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    const char32_t c = utf8_char_at(text, i, length);
    if (is_hidden_char(c)) {
      // The longest escape, "<U+10FFFF>", takes ten characters and a terminator.
      char escape[16];
      std::snprintf(escape, sizeof escape, "<U+%04X>", static_cast<unsigned>(c));
      out += escape;
    } else if (c == U'\uFFFD' && text.substr(i, length) != "\uFFFD") {
      out += "\uFFFD";
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

}  // namespace mg::tools
