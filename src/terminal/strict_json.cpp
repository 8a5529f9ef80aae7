#include "terminal/strict_json.hpp"

#include <set>
#include <vector>

namespace mg::terminal {
namespace {

// Raised from the parser's callback when an object repeats a key.
struct DuplicateKey {
  std::string key;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_json_unique_keys(std::string_view bytes) {
  using Json = nlohmann::json;
  // Keys seen so far in each open object, innermost last.
  std::vector<std::set<std::string>> open;
  try {
    return Json::parse(bytes, [&open](int, Json::parse_event_t event, Json& parsed) {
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
    return std::unexpected("duplicate field `" + duplicate.key + "`");
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace mg::terminal
