#pragma once
// Index logic shared by the query analysis and the query patterns: the
// suggested index in equality, sort, range order, whether one key pattern
// begins with another, an index's default name and its display text.
//
// Pure; safe on any thread; never fails.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "analysis/command_shape.hpp"
#include "analysis/filter_scan.hpp"
#include "bson/document.hpp"
#include "ipc/reply_spec.hpp"

namespace mg::analysis {

// Suggested key documents hold at most this many keys.
inline constexpr std::size_t kMaxSuggestedKeys = 6;

struct IndexSuggestion {
  // The key document as compact relaxed Extended JSON text.
  std::string keys;
  std::string name;
  // An existing index whose pattern already begins with the keys.
  std::optional<std::string> existing;
  // An existing index whose pattern is a shorter beginning of the keys.
  std::optional<std::string> extends;
};

// {"keys", "name", "existing", "extends"}; absent names are null.
const ipc::ReplySpec<IndexSuggestion>& reply_spec(std::type_identity<IndexSuggestion>);
IndexSuggestion json_sample(std::type_identity<IndexSuggestion>);
using ipc::replies::to_json;

// Equality fields (and $in fields when no sort is in force) first, then the
// sort keys, then range and $in fields; directions 1 or -1 as Int32.
bson::Document suggest_esr_index(const std::vector<FilterField>& fields, std::optional<bson::DocumentView> sort);
bson::Document suggest_index_for_command(const NormalizedCommand& command);

// True when `pattern` begins with `prefix` with every direction the same or
// every direction reversed.
bool index_has_prefix(bson::DocumentView pattern, bson::DocumentView prefix);

// The name of a suggested index, from its directions only: "key_direction"
// parts joined by "_", a number as a whole number (fraction cut), any other
// value (a text, hashed or geo key) as 1. "a_1_b_-1" for {a: 1, b: -1}.
// Unlike data::server_default_index_name, a text key gives "1", not its text.
std::string index_name_from_directions(bson::DocumentView keys);

// "{ a: 1, b: -1 }", as plan summaries write it after "IXSCAN ".
std::string format_index_keys(bson::DocumentView keys);

}  // namespace mg::analysis
