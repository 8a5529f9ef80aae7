#include "query/find_query.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "query/shell_syntax.hpp"
#include "query/text.hpp"

namespace mg::query {

namespace {

using Json = nlohmann::ordered_json;

// How a JSON value is named in a reader's explanation.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return "invalid value: " + describe(v) + ", expected " + std::string(expected);
}

std::expected<std::optional<std::string>, std::string> read_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

std::expected<std::optional<std::uint64_t>, std::string> read_u64(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::uint64_t>{};
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
  // A JSON value built in code holds a non-negative integer as signed.
  if (it->is_number_integer()) {
    const auto n = it->get<std::int64_t>();
    if (n < 0) return std::unexpected(invalid_value(*it, "u64"));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  return std::unexpected(invalid_type(*it, "u64"));
}

std::expected<std::optional<std::int64_t>, std::string> read_i64(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::int64_t>{};
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_value(*it, "i64"));
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(u));
  }
  if (it->is_number_integer()) return std::optional<std::int64_t>(it->get<std::int64_t>());
  return std::unexpected(invalid_type(*it, "i64"));
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::expected<FindQuery, std::string> find_query_from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct FindQuery"));
  FindQuery q;
#define MG_READ(field, reader, key)            \
  {                                            \
    auto r = reader(value, key);               \
    if (!r) return std::unexpected(r.error()); \
    q.field = std::move(*r);                   \
  }
  MG_READ(filter, read_text, "filter")
  MG_READ(projection, read_text, "projection")
  MG_READ(sort, read_text, "sort")
  MG_READ(collation, read_text, "collation")
  MG_READ(hint, read_text, "hint")
  MG_READ(skip, read_u64, "skip")
  MG_READ(limit, read_i64, "limit")
  MG_READ(max_time_ms, read_u64, "maxTimeMs")
#undef MG_READ
  return q;
}

std::optional<std::int64_t> PreparedFind::server_skip() const {
  if (!skip) return std::nullopt;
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
  auto optional_text = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  out.projection = TRY(parse_optional_object(optional_text(query.projection)));
  out.sort = TRY(parse_optional_object(optional_text(query.sort)));
  out.collation = TRY(parse_optional_object(optional_text(query.collation)));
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
