#pragma once
// JSON texts of the shapes hostile or careless senders use: values nested
// many levels deep and objects with a great many members.

#include <cstddef>
#include <string>
#include <string_view>

namespace mg::testing {

// `levels` arrays, one inside the other, around `inner`.
inline std::string nested_arrays(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// One object with `n` members "k0".."k<n-1>" whose values are their numbers.
inline std::string wide_object(std::size_t n) {
  std::string text = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

}  // namespace mg::testing
