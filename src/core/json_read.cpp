#include "core/json_read.hpp"

#include <set>
#include <vector>

namespace mg {
namespace {

using Json = nlohmann::ordered_json;

// Thrown from the parser's callback at the first repeated key, which ends
// the parse there.
struct DuplicateKey {
  std::string key;
};

}  // namespace

Result<Json> parse_json_unique_keys(std::string_view text) {
  // Keys seen so far in each open object, innermost last.
  std::vector<std::set<std::string>> open;
  try {
    return Json::parse(text, [&open](int, Json::parse_event_t event, Json& parsed) {
      switch (event) {
        case Json::parse_event_t::object_start:
          open.emplace_back();
          break;
        case Json::parse_event_t::object_end:
          if (!open.empty()) open.pop_back();
          break;
        case Json::parse_event_t::key:
          if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) {
            throw DuplicateKey{parsed.get<std::string>()};
          }
          break;
        default:
          break;
      }
      return true;
    });
  } catch (const DuplicateKey& duplicate) {
    return fail(json_error("duplicate field `" + duplicate.key + "`"));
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
