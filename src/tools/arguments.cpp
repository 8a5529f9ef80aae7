#include "tools/arguments.hpp"

#include <bson/bson.h>

#include "ai/text.hpp"
#include "bson/extended_json.hpp"
#include "query/shell_syntax.hpp"
#include "query/to_bson.hpp"
#include "tools/tool_error.hpp"

namespace mg::tools {

using Json = mg::Json;

const Json* tool_arg(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  if (it == arguments.end() || it->is_null()) return nullptr;
  return &*it;
}

std::int64_t tool_arg_int(const Json& arguments, std::string_view key, std::int64_t fallback, std::int64_t max) {
  std::int64_t value = fallback;
  if (const Json* member = tool_arg(arguments, key)) {
    if (member->is_number_integer() && !member->is_number_unsigned()) {
      value = member->get<std::int64_t>();
    } else if (member->is_number_unsigned() && member->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      value = static_cast<std::int64_t>(member->get<std::uint64_t>());
    }
  }
  if (value <= 0) return 1;
  return value < max ? value : max;
}

std::optional<double> tool_number_arg(const Json& arguments, std::string_view key) {
  const Json* member = tool_arg(arguments, key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return member->get<double>();
}

std::optional<std::string> tool_arg_text(const Json& arguments, std::string_view key) {
  const Json* member = tool_arg(arguments, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_string()) return member->get<std::string>();
  return member->dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool tool_arg_true(const Json& arguments, std::string_view key) {
  const Json* member = tool_arg(arguments, key);
  return member != nullptr && member->is_boolean() && member->get<bool>();
}

Result<std::optional<bson::Document>> tool_arg_document(const Json& arguments, std::string_view key) {
  const Json* member = tool_arg(arguments, key);
  if (member == nullptr) return std::optional<bson::Document>();
  auto not_an_object = [&] { return fail(tool_message("'" + std::string(key) + "' must be an object")); };
  if (member->is_string()) {
    const auto& text = member->get_ref<const std::string&>();
    if (ai::is_blank(text)) return std::optional<bson::Document>();
    query::Document parsed = TRY(query::parse_shell_object(text));
    return std::optional<bson::Document>(TRY(query::to_bson(parsed)));
  }
  if (!member->is_object()) return not_an_object();
  bson::Value value = TRY(bson::value_from_json(*member));
  if (value.get().value_type != BSON_TYPE_DOCUMENT) return not_an_object();
  const auto& data = value.get().value.v_doc;
  return std::optional<bson::Document>(TRY(bson::Document::from_data({data.data, data.data_len})));
}

}  // namespace mg::tools
