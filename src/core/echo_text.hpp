#pragma once
// Values echoed back in error texts, bounded.
//
// An error that repeats what the caller sent helps, but a caller can send
// megabytes: the echo keeps the first few hundred bytes (cut on a character
// boundary) and says that it was cut and how long the value was.
//
// Pure functions; safe on any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace mg {

// The most bytes of a value an error text repeats.
inline constexpr std::size_t kEchoLimit = 256;

// `value` as a JSON string literal (quotes, escapes, ill-formed UTF-8
// replaced). A value longer than kEchoLimit bytes keeps its first bytes up to
// a character boundary and is followed by " (cut, N bytes)".
std::string quoted_echo(std::string_view value);

// The same without quotes or escapes, for names echoed as they are.
std::string plain_echo(std::string_view value);

}  // namespace mg
