#pragma once
// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.

#include <cstddef>
#include <string>
#include <string_view>

namespace mg {

// Length of the well-formed UTF-8 sequence at `i` (1 to 4), or 0 with `bad`
// set to the length of its maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// Appends `text` with every ill-formed sequence replaced by U+FFFD (one
// replacement per maximal ill-formed subpart).
void append_repaired_utf8(std::string& out, std::string_view text);
// `text` unchanged when valid, repaired otherwise.
std::string repaired_utf8(std::string_view text);

// The character at `i` and its length in bytes; for ill-formed input,
// U+FFFD and the length of the maximal ill-formed subpart.
char32_t utf8_char_at(std::string_view s, std::size_t i, std::size_t& length);

// True for the code points of Unicode's White_Space property.
bool is_unicode_space(char32_t c);
// `text` without Unicode white space at either end; an ill-formed byte is a
// character of its own, never white space.
std::string_view trim_unicode(std::string_view text);
// Whether `text` holds nothing but Unicode white space; it reads no further
// than the first other character, however long the text.
bool is_unicode_blank(std::string_view text);

}  // namespace mg
