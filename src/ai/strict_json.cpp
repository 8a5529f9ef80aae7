/*
 * Parses JSON while a callback tracks the keys of each open object, and turns syntax errors and
 * repeated keys into failed results.
 */
#include "ai/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace mg::ai {

using Json = nlohmann::ordered_json;

Result<Json> parse_strict(std::string_view text) {
  // The last set belongs to the innermost open object: {"a": {"a": 1}} passes, {"a": 1, "a": 2}
  // does not.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!seen.empty() && parsed.is_string() && !seen.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  Json root;
  try {
    // The parser refuses trailing text other than white space by itself.
    root = Json::parse(text.begin(), text.end(), callback);
  } catch (const nlohmann::json::exception& e) {
    return fail(json_error(e.what()));
  }
  // Reached only when the syntax is valid; names the first repeated key.
  if (!duplicate.empty()) return fail(json_error("duplicate field `" + duplicate + "`"));
  return root;
}

}  // namespace mg::ai
