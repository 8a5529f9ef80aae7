#pragma once
// Text helpers of the copilot: Unicode white space, counting and cutting by
// scalar values (never inside a UTF-8 sequence), and the random token.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace mg::ai {

// Unicode white space is core/utf8.hpp's (is_unicode_space, trim_unicode).
// True when `text` holds nothing but Unicode white space.
bool is_blank(std::string_view text);
// Runs of Unicode white space (line breaks included) as single blanks,
// none at either end.
std::string collapse_unicode_space(std::string_view text);
// Number of scalar values (an ill-formed byte counts as one).
std::size_t count_chars(std::string_view text);
// The first `n` scalar values of `text`.
std::string_view first_chars(std::string_view text, std::size_t n);
// The last `n` scalar values of `text`.
std::string_view last_chars(std::string_view text, std::size_t n);

}  // namespace mg::ai
