#include "core/json_read.hpp"

namespace mg {
namespace {

using Json = mg::Json;

// Thrown from the parser's callback at the first repeated key, which ends
// the parse there.
struct DuplicateKey {
  std::string key;
};

}  // namespace

bool RepeatedKeyCheck::counts(int depth, std::string_view key) const {
  if (rule_.depth && *rule_.depth != depth) return false;
  if (rule_.keys.empty()) return true;
  for (std::string_view known : rule_.keys) {
    if (known == key) return true;
  }
  return false;
}

bool RepeatedKeyCheck::repeated(int depth, Json::parse_event_t event, const Json& parsed) {
  switch (event) {
    case Json::parse_event_t::object_start:
      open_.emplace_back();
      return false;
    case Json::parse_event_t::object_end:
      if (!open_.empty()) open_.pop_back();
      return false;
    case Json::parse_event_t::key: {
      if (open_.empty() || !parsed.is_string()) return false;
      const auto& key = parsed.get_ref<const std::string&>();
      if (!counts(depth, key) || open_.back().insert(key).second || first_) return false;
      first_ = key;
      return true;
    }
    default:
      return false;
  }
}

AppError repeated_key_error(std::string_view key) { return json_error("duplicate field `" + std::string(key) + "`"); }

Result<Json> parse_json_unique_keys(std::string_view text, UniqueKeys rule) {
  RepeatedKeyCheck check(rule);
  try {
    return Json::parse(text, [&check](int depth, Json::parse_event_t event, Json& parsed) {
      if (check.repeated(depth, event, parsed)) throw DuplicateKey{*check.first()};
      return true;
    });
  } catch (const DuplicateKey& duplicate) {
    return fail(repeated_key_error(duplicate.key));
  } catch (const Json::exception& e) {
    return fail(json_error(e.what()));
  }
}

Result<std::string> text_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return fail(json_error("missing field `" + std::string(key) + "`"));
  if (!it->is_string()) return fail(json_error("invalid type for `" + std::string(key) + "`"));
  return it->get<std::string>();
}

}  // namespace mg
