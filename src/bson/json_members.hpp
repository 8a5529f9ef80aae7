#pragma once
// Linear-time building of JSON objects, and a JSON text parser built on it.
//
// nlohmann::ordered_json keeps an object's members in a vector and looks a
// name up by walking it, so adding members one by one through operator[]
// costs quadratic time in their number: a single object of a few hundred
// thousand members, from a file or a request, could hold a thread for
// minutes. MemberIndex appends members at the end and finds repeated names
// through a hash table once an object grows past a few members. A repeated
// name keeps its first position and takes the last value, as operator[]
// does.
//
// parse_json_text reads a whole text through nlohmann's event parser into
// an ordered_json built this way, refuses nesting deeper than its limit,
// and stops early when its cancellation token is set.
//
// Neither is thread-safe; each belongs to one parse.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/cancel.hpp"
#include "core/error.hpp"

namespace mg::bson {

class MemberIndex {
 public:
  // Adds `key` with `value` to `object` (an object). The same object must
  // be given to every call of one index, and be changed by nothing else
  // meanwhile.
  void add(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value);

 private:
  // Up to this many members a walk is cheaper than hashing.
  static constexpr std::size_t kScanLimit = 16;
  std::unordered_map<std::string, std::size_t> positions_;
};

struct JsonParseLimits {
  std::size_t max_depth = 512;
  // Checked every few thousand values; may be null.
  const CancelToken* cancel = nullptr;
};

// Errors: "json" with the parser's message as detail (syntax, or "nesting
// too deep"), "job.cancelled" when the token was cancelled.
Result<nlohmann::ordered_json> parse_json_text(std::string_view text, const JsonParseLimits& limits);

}  // namespace mg::bson
