#include "ipc/json_text.hpp"

#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace mg::ipc {
namespace {

// A subtype of our own for binary values that hold JSON text; binary values
// never reach a reply otherwise.
constexpr std::uint64_t kRawJsonSubtype = 0x4A;

// The key that marks a raw string part: random for each process, so that no
// object from outside (a page's call, a document) can pass for one.
const std::string& raw_text_key() {
  static const std::string key = [] {
    std::random_device source;
    std::string out = "\x01mg-raw-";
    constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) out += kHex[source() % 16];
    return out;
  }();
  return key;
}

bool is_raw_text(const Json& value) {
  if (!value.is_object() || value.size() != 1) return false;
  const auto& member = *value.get_ref<const Json::object_t&>().begin();
  return member.second.is_string() && member.first == raw_text_key();
}

const std::string& raw_text(const Json& value) {
  return value.get_ref<const Json::object_t&>().begin()->second.get_ref<const std::string&>();
}

// The bytes of the raw parts within `value`.
std::size_t raw_bytes(const Json& value) {
  if (is_raw_text(value)) return raw_text(value).size();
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

// The largest raw string part within `value`, or null.
Json* largest_raw_text(Json& value) {
  if (is_raw_text(value)) return &value;
  Json* largest = nullptr;
  if (value.is_structured()) {
    for (auto& child : value) {
      Json* found = largest_raw_text(child);
      if (found != nullptr && (largest == nullptr || raw_text(*found).size() > raw_text(*largest).size())) {
        largest = found;
      }
    }
  }
  return largest;
}

// `hole`, when given, is written as nothing and its place noted in `hole_at`.
void write_node(std::string& out, const Json& value, const Json* hole = nullptr, std::size_t* hole_at = nullptr) {
  if (&value == hole) {
    *hole_at = out.size();
  } else if (is_raw_text(value)) {
    out += raw_text(value);
  } else if (is_raw_json(value)) {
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
      write_node(out, child, hole, hole_at);
    }
    out += '}';
  } else {
    out += '[';
    bool first = true;
    for (const auto& child : value) {
      if (!first) out += ',';
      first = false;
      write_node(out, child, hole, hole_at);
    }
    out += ']';
  }
}

}  // namespace

Json raw_json(std::string text) {
  Json out = Json::object();
  out[raw_text_key()] = std::move(text);
  return out;
}

Json raw_json(std::vector<std::uint8_t> bytes) { return Json::binary(std::move(bytes), kRawJsonSubtype); }

bool is_raw_json(const Json& value) {
  if (is_raw_text(value)) return true;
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

std::string json_text(Json&& value) {
  // Below this a copy costs less than the bookkeeping.
  constexpr std::size_t kLargePart = std::size_t{64} * 1024;
  Json* part = largest_raw_text(value);
  if (part == nullptr || raw_text(*part).size() < kLargePart) return json_text(std::as_const(value));
  std::string out = std::move(part->get_ref<Json::object_t&>().begin()->second.get_ref<std::string&>());
  std::string around;
  std::size_t at = 0;
  write_node(around, value, part, &at);
  out.insert(0, around, 0, at);
  out.append(around, at);
  return out;
}

Json materialize(const Json& value) {
  if (is_raw_text(value)) return Json::parse(raw_text(value));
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
