#pragma once
// Declares `mg::Json`, the program's one JSON value type, for headers that
// only name it. Sources that build or read values include core/json.hpp.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace mg {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class JsonObjectMap;

// Objects keep their members in the order they were first written (replies
// and stored files rely on it), and find a key in constant time.
using Json = nlohmann::basic_json<JsonObjectMap>;

}  // namespace mg
