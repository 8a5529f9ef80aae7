#include "core/json_read.hpp"

namespace mg {

Result<std::string> text_member(const nlohmann::ordered_json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(json_error("missing field `" + std::string(key) + "`"));
  if (!it->is_string()) return fail(json_error("invalid type for `" + std::string(key) + "`"));
  return it->get<std::string>();
}

}  // namespace mg
