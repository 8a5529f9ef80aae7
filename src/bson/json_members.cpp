/*
 * Reads JSON text by handing the caller's depth limit and cancel token to read_json.
 */
#include "bson/json_members.hpp"

#include "core/json_read.hpp"

namespace mg::bson {

Result<Json> parse_json_text(std::string_view text, const JsonParseLimits& limits) {
  return read_json(text, {.max_depth = limits.max_depth, .cancel = limits.cancel});
}

}  // namespace mg::bson
