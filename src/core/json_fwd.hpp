#pragma once
// Declares `mg::Json`, the program's one JSON value type, for headers that
// only name it. Sources that build or read values include core/json.hpp.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace mg {

template <class Key, class T, class IgnoredLess, class Allocator, std::size_t IndexFrom>
class BasicJsonObjectMap;

// Objects of fewer members than this find a key by walking them: below it a
// walk costs about as much as hashing the key or less, and building the
// index does not pay (bench/core/json_object_bench measures both sides).
inline constexpr std::size_t kJsonIndexFrom = 48;

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
using JsonObjectMap = BasicJsonObjectMap<Key, T, IgnoredLess, Allocator, kJsonIndexFrom>;

// Objects keep their members in the order they were first written (replies
// and stored files rely on it), and find a key in constant time.
using Json = nlohmann::basic_json<JsonObjectMap>;

}  // namespace mg
