#include "ipc/json_text.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace mg::ipc {
namespace {

// A subtype of our own for binary values that hold JSON text; binary values
// never reach a reply otherwise.
constexpr std::uint64_t kRawJsonSubtype = 0x4A;

// The bytes of the raw parts within `value`.
std::size_t raw_bytes(const Json& value) {
  if (is_raw_json(value)) return value.get_binary().size();
  std::size_t total = 0;
  if (value.is_structured()) {
    for (const auto& child : value) total += raw_bytes(child);
  }
  return total;
}

bool contains_raw(const Json& value) {
  if (is_raw_json(value)) return true;
  if (value.is_structured()) {
    for (const auto& child : value) {
      if (contains_raw(child)) return true;
    }
  }
  return false;
}

void write_plain(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_node(std::string& out, const Json& value) {
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else if (!contains_raw(value)) {
    write_plain(out, value);
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, child] : value.items()) {
      if (!first) out += ',';
      first = false;
      write_plain(out, Json(key));
      out += ':';
      write_node(out, child);
    }
    out += '}';
  } else {
    out += '[';
    bool first = true;
    for (const auto& child : value) {
      if (!first) out += ',';
      first = false;
      write_node(out, child);
    }
    out += ']';
  }
}

}  // namespace

Json raw_json(std::string text) { return raw_json(std::vector<std::uint8_t>(text.begin(), text.end())); }

Json raw_json(std::vector<std::uint8_t> bytes) { return Json::binary(std::move(bytes), kRawJsonSubtype); }

bool is_raw_json(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

void write_json_text(std::string& out, const Json& value) { write_node(out, value); }

std::string json_text(const Json& value) {
  // The raw parts, and room for the small rest of the reply around them.
  constexpr std::size_t kAround = 4096;
  std::string out;
  if (const std::size_t raw = raw_bytes(value); raw > 0) out.reserve(raw + kAround);
  write_node(out, value);
  return out;
}

Json materialize(const Json& value) {
  if (is_raw_json(value)) {
    const auto& bytes = value.get_binary();
    return Json::parse(bytes.begin(), bytes.end());
  }
  if (!contains_raw(value)) return value;
  Json out = value.is_object() ? Json::object() : Json::array();
  if (value.is_object()) {
    for (const auto& [key, child] : value.items()) out[key] = materialize(child);
  } else {
    for (const auto& child : value) out.push_back(materialize(child));
  }
  return out;
}

std::optional<ParsedArguments> parse_arguments_text(std::string_view text, int argument_depth) {
  // The tree keeps one value per key, so repeats are caught while parsing,
  // one key set per open object.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  std::string current_argument;
  std::optional<DuplicateKey> duplicate;
  Json::parser_callback_t note = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (open_objects.empty() || !parsed.is_string()) break;
        const auto& key = parsed.get_ref<const std::string&>();
        if (depth == argument_depth) current_argument = key;
        if (!open_objects.back().insert(key).second && !duplicate) {
          duplicate = DuplicateKey{depth < argument_depth ? std::string() : current_argument, key};
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), note, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return ParsedArguments{std::move(value), std::move(duplicate)};
}

}  // namespace mg::ipc
