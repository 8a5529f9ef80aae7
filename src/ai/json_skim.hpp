#pragma once
// Finding the parts of a large JSON text without building its values: the
// members of the top-level object as spans of the text, the end of a value,
// and the number of elements of an array. A chat file's history can hold
// millions of members that its list entry and its transcript never read;
// skimming past them costs one pass over the bytes and no memory.
//
// The skim checks that strings end, that escapes are escapes and that
// brackets match, and lets only number and literal characters stand
// between them; values it returns are read by the JSON reader, which checks
// the rest. Nesting depth is not bounded here (nothing is built), only by
// the reader of the spans.
//
// Pure; any thread.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace mg::ai {

struct MemberSpan {
  std::string_view key;    // the key's JSON string, quotes included
  std::string_view value;  // the value's text
};

// Told, now and then, that the skim has passed every byte before an offset
// (a mapped file may let those pages go: the skim never looks back).
using SkimPassed = std::function<void(std::size_t offset)>;

// The members of the object that is the whole of `text` (white space
// around it allowed), in order. Errors: "json" naming the byte where the
// text stops being a JSON object. `passed` (may be null) is told every
// kSkimStride bytes.
Result<std::vector<MemberSpan>> top_level_members(std::string_view text, const SkimPassed* passed = nullptr);
inline constexpr std::size_t kSkimStride = std::size_t{16} << 20;

// The number of elements of the array `text`. Errors as above.
Result<std::uint64_t> count_elements(std::string_view text);

// Hands `each` the text of every element of the array `text`, in order,
// with the element's offset in `text`; the first error `each` returns ends
// the walk and is returned. Errors of the text as above. `passed` (may be
// null) is told every kSkimStride bytes.
using ElementVisit = std::function<Status(std::string_view element, std::size_t offset)>;
Status for_each_element(std::string_view text, const ElementVisit& each, const SkimPassed* passed = nullptr);

}  // namespace mg::ai
