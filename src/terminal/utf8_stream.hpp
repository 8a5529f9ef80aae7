#pragma once
// Text from a byte stream that may cut a UTF-8 character anywhere: the
// terminal's output arrives in reads of any size.

#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace mg::terminal {

// Decodes `pending` followed by `chunk` into `out` (appending). Each
// ill-formed sequence becomes one U+FFFD per maximal ill-formed subpart; a
// well-formed beginning of a character that the input ends too early to
// finish is left in `pending` for the next chunk.
void decode_utf8_stream(std::string& pending, std::string_view chunk, std::string& out);

// Decodes `bytes` on their own: an unfinished character at the end is
// ill-formed too. Calls `fn(char32_t)` for each character.
template <class Fn>
void for_each_char(std::string_view bytes, Fn&& fn);

template <class Fn>
void for_each_char(std::string_view bytes, Fn&& fn) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = 0;
    char32_t c = utf8_char_at(bytes, i, length);
    fn(c);
    i += length;
  }
}

}  // namespace mg::terminal
