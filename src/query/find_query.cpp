/*
 * Turns the shell-syntax texts of a find into parsed documents and assembles a command from them.
 * A JSON value is decoded through a table of fields into a FindQuery; prepare_find_query parses
 * its texts and drops counts that ask for nothing; build_find_command then lays out whatever is
 * left. The calls share no state but the table, which is built on first use and then only read.
 */
#include "query/find_query.hpp"

#include <algorithm>
#include <limits>

#include "core/json.hpp"
#include "ipc/record.hpp"
#include "query/shell_syntax.hpp"
#include "query/text.hpp"

namespace mg::query {

namespace {

using Json = mg::Json;
namespace record = ipc::record;

// The record in declaration order, which is also its array form's order.
const record::RecordSpec<FindQuery>& find_query_spec() {
  static const record::RecordSpec<FindQuery> spec{
      "FindQuery",
      {
          record::optional("filter", &FindQuery::filter, ipc::decode::text),
          record::optional("projection", &FindQuery::projection, ipc::decode::text),
          record::optional("sort", &FindQuery::sort, ipc::decode::text),
          record::optional("collation", &FindQuery::collation, ipc::decode::text),
          record::optional("hint", &FindQuery::hint, ipc::decode::text),
          record::optional("skip", &FindQuery::skip, ipc::decode::u64),
          record::optional("limit", &FindQuery::limit, ipc::decode::i64),
          record::optional("maxTimeMs", &FindQuery::max_time_ms, ipc::decode::u64),
      }};
  return spec;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

const record::RecordSpec<FindQuery>& record_spec(std::type_identity<FindQuery>) { return find_query_spec(); }

std::expected<FindQuery, std::string> find_query_from_json(const Json& value) {
  return record::decode_record(find_query_spec(), value);
}

std::optional<std::int64_t> PreparedFind::server_skip() const {
  if (!skip) return std::nullopt;
  // The comparison is unsigned and comes before the cast: 2^63 becomes 2^63 - 1, where casting
  // first would give the lowest negative number.
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(*skip, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

Result<PreparedFind> prepare_find_query(const FindQuery& query) {
  PreparedFind out;
  if (query.hint) {
    std::string_view trimmed = text::trim_blanks(*query.hint);
    if (!trimmed.empty()) {
      if (trimmed.front() == '{') {
        out.hint = Value::document(TRY(parse_shell_object(trimmed)));
      } else {
        while (!trimmed.empty() && is_quote(trimmed.front())) trimmed.remove_prefix(1);
        while (!trimmed.empty() && is_quote(trimmed.back())) trimmed.remove_suffix(1);
        out.hint = Value::string(std::string(trimmed));
      }
    }
  }
  out.filter = TRY(parse_shell_object(query.filter.value_or("")));
  // The view points into the query's own string, which outlives the parse calls below, so no text
  // is copied.
  auto optional_text = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  out.projection = TRY(parse_optional_object(optional_text(query.projection)));
  out.sort = TRY(parse_optional_object(optional_text(query.sort)));
  out.collation = TRY(parse_optional_object(optional_text(query.collation)));
  // A dropped count leaves its key out of the command: skip 0 and limit -5 give a command with
  // neither "skip" nor "limit".
  if (query.skip && *query.skip != 0) out.skip = query.skip;
  if (query.limit && *query.limit > 0) out.limit = query.limit;
  if (query.max_time_ms && *query.max_time_ms != 0) {
    // The duration's count is signed; larger values are capped, not wrapped.
    out.max_time = std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(
        *query.max_time_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
  }
  return out;
}

std::optional<Value> find_hint(const PreparedFind& prepared) { return prepared.hint; }

Document build_find_command(const PreparedFind& prepared, std::string_view collection) {
  Document cmd;
  // The server takes a command's name from its first key, so this append must stay ahead of the
  // others.
  cmd.append("find", Value::string(std::string(collection)));
  cmd.append("filter", Value::document(prepared.filter));
  if (prepared.projection) cmd.append("projection", Value::document(*prepared.projection));
  if (prepared.sort) cmd.append("sort", Value::document(*prepared.sort));
  if (prepared.collation) cmd.append("collation", Value::document(*prepared.collation));
  if (prepared.hint) cmd.append("hint", *prepared.hint);
  if (auto skip = prepared.server_skip()) cmd.append("skip", Value::int64(*skip));
  if (prepared.limit) cmd.append("limit", Value::int64(*prepared.limit));
  return cmd;
}

}  // namespace mg::query
