#pragma once
// The find query: the record the interface sends for every find, its
// preparation into parsed documents, and the "find" command built from it
// for explaining.
//
// Preparation is pure: no server, no shared state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json_fwd.hpp"

#include "core/error.hpp"
#include "query/value.hpp"

namespace mg::ipc::record {
template <class R>
struct RecordSpec;
}  // namespace mg::ipc::record

namespace mg::query {

// The "query" argument of find_documents and of exports. Texts are shell
// syntax; a missing or null field is absent.
struct FindQuery {
  std::optional<std::string> filter;
  std::optional<std::string> projection;
  std::optional<std::string> sort;
  std::optional<std::string> collation;
  // A key document when the trimmed text begins with "{", else an index name.
  std::optional<std::string> hint;
  std::optional<std::uint64_t> skip;
  std::optional<std::int64_t> limit;
  std::optional<std::uint64_t> max_time_ms;
};

// Reads a FindQuery from its JSON form; other keys are ignored. On a value
// of the wrong shape returns the explanation that the dispatcher puts at the
// end of its invalid-arguments message, e.g.
// "invalid type: string \"x\", expected struct FindQuery" or
// "invalid value: integer `-1`, expected u64".
std::expected<FindQuery, std::string> find_query_from_json(const mg::Json& value);
// The record find_query_from_json reads, for a record that holds one.
const ipc::record::RecordSpec<FindQuery>& record_spec(std::type_identity<FindQuery>);

inline constexpr std::chrono::milliseconds kDefaultMaxTime{60000};

struct PreparedFind {
  // Given and not 0.
  std::optional<std::uint64_t> skip;
  // Given and above 0.
  std::optional<std::int64_t> limit;
  // Empty when the text is absent or blank.
  Document filter;
  // Absent when the text is absent, blank or an empty document.
  std::optional<Document> projection;
  std::optional<Document> sort;
  std::optional<Document> collation;
  // A String (index name) or a Document (index keys).
  std::optional<Value> hint;
  // maxTimeMs when given and not 0, otherwise 60 seconds.
  std::chrono::milliseconds max_time = kDefaultMaxTime;

  // The skip as the server takes it (a signed 64-bit count). A skip beyond
  // that range is capped at its largest value, which skips every document
  // just the same, rather than wrapping to a negative number.
  std::optional<std::int64_t> server_skip() const;
};

// Parses hint, filter, projection, sort and collation in that order and
// returns the first failure (a "parse." error) unchanged.
Result<PreparedFind> prepare_find_query(const FindQuery& query);

// The hint as the driver takes it: a copy of the index name (String) or of
// the key document; none without a hint.
std::optional<Value> find_hint(const PreparedFind& prepared);

// {"find", "filter", "projection"?, "sort"?, "collation"?, "hint"?,
// "skip"? (Int64), "limit"? (Int64)}: no time limit and no default limit.
Document build_find_command(const PreparedFind& prepared, std::string_view collection);

}  // namespace mg::query
