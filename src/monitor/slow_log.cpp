#include "monitor/slow_log.hpp"

#include <bson/bson.h>

#include <array>
#include <string>

#include "bson/elements.hpp"
#include "monitor/command_structure.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/reply_reading.hpp"
#include "monitor/siphash.hpp"

namespace mg::monitor {

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kNoiseKeys[] = {"$db",        "lsid",         "signature",      "txnNumber",
                                           "autocommit", "$clusterTime", "$readPreference"};

// Whether the objects and arrays of `text` nest at most `limit` deep; a
// scan outside strings, so that the parser is never given a line that
// would recurse without bound.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return false;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_field_or_empty(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<double> number_field(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

Json opt_number(const std::optional<double>& v) { return json_number(v); }

}  // namespace

Json serialize_slow_op(const SlowOp& op) { return serialize_slow_op(SlowOp(op)); }

Json serialize_slow_op(SlowOp&& op) {
  Json out = Json::object();
  out["t"] = std::move(op.t);
  out["ns"] = std::move(op.ns);
  out["op"] = std::move(op.op);
  out["durationMs"] = json_number(op.duration_ms);
  out["planSummary"] = op.plan_summary;
  out["docsExamined"] = opt_number(op.docs_examined);
  out["keysExamined"] = opt_number(op.keys_examined);
  out["nreturned"] = opt_number(op.nreturned);
  out["appName"] = op.app_name;
  out["client"] = op.client;
  out["command"] = std::move(op.command);
  out["hasSortStage"] = op.has_sort_stage;
  out["queryShapeHash"] = json_text(op.query_shape_hash);
  out["originatingCommand"] = std::move(op.originating_command);
  out["sampled"] = op.sampled;
  return out;
}

void strip_command_noise(Json& command) {
  if (!command.is_object()) return;
  for (std::string_view key : kNoiseKeys) {
    auto it = command.find(key);
    if (it != command.end()) command.erase(it);
  }
}

std::optional<SlowOp> parse_slow_query_log_line(std::string_view line) {
  if (line.find("Slow query") == std::string_view::npos) return std::nullopt;
  if (!nesting_within(line, kMaxLogLineDepth)) return std::nullopt;
  Json entry = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (entry.is_discarded() || !entry.is_object()) return std::nullopt;
  const Json* msg = member(entry, "msg");
  if (!msg || !msg->is_string() || msg->get_ref<const std::string&>() != "Slow query") return std::nullopt;
  Json* attr_ptr = entry.is_object() && entry.contains("attr") ? &entry["attr"] : nullptr;
  if (!attr_ptr) return std::nullopt;
  Json& attr = *attr_ptr;
  if (const Json* user = member(attr, "isFromUserConnection"); user && user->is_boolean() && !user->get<bool>()) {
    return std::nullopt;
  }
  Json command = nullptr;
  if (attr.is_object()) {
    if (auto c = attr.find("command"); c != attr.end()) command = std::move(*c);
  }
  if (command.is_object()) {
    for (const auto& item : command.items()) {
      if (is_monitor_command_name(item.key())) return std::nullopt;
    }
    strip_command_noise(command);
  }

  SlowOp op;
  if (const Json* t = member(entry, "t")) {
    if (const Json* date = member(*t, "$date"); date && date->is_string()) op.t = date->get<std::string>();
  }
  if (command.is_object() && !command.empty()) {
    op.op = command.begin().key();
  } else {
    op.op = text_field_or_empty(attr, "type");
  }
  op.ns = text_field_or_empty(attr, "ns");
  op.plan_summary = text_field_or_empty(attr, "planSummary");
  op.app_name = text_field_or_empty(attr, "appName");
  op.client = text_field_or_empty(attr, "remote");
  op.duration_ms = number_field(attr, "durationMillis").value_or(0.0);
  op.docs_examined = number_field(attr, "docsExamined");
  op.keys_examined = number_field(attr, "keysExamined");
  op.nreturned = number_field(attr, "nreturned");
  if (const Json* sort = member(attr, "hasSortStage"); sort && sort->is_boolean())
    op.has_sort_stage = sort->get<bool>();
  if (const Json* shape = member(attr, "queryShapeHash")) {
    if (shape->is_string()) op.query_shape_hash = shape->get<std::string>();
  } else if (const Json* hash = member(attr, "queryHash"); hash && hash->is_string()) {
    op.query_shape_hash = hash->get<std::string>();
  }
  if (attr.is_object()) {
    if (auto origin = attr.find("originatingCommand"); origin != attr.end()) {
      op.originating_command = std::move(*origin);
      strip_command_noise(op.originating_command);
    }
  }
  op.command = std::move(command);
  op.structure_key =
      command_structure_key(op.op, op.command, op.originating_command.is_null() ? nullptr : &op.originating_command);
  return op;
}

std::uint64_t log_line_key(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\xff');
  static constexpr SipKey kZeroKey{};
  return siphash<1, 3>(kZeroKey, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<KeyedSlowOp> read_slow_log_line(std::string_view line) {
  auto op = parse_slow_query_log_line(line);
  if (!op) return std::nullopt;
  return KeyedSlowOp{log_line_key(line), std::move(*op)};
}

std::vector<KeyedSlowOp> read_slow_log_lines(bson::DocumentView reply) {
  return read_slow_log_lines(reply, [](std::uint64_t) { return false; });
}

std::vector<KeyedSlowOp> read_slow_log_lines(bson::DocumentView reply, const std::function<bool(std::uint64_t)>& skip) {
  std::vector<KeyedSlowOp> out;
  auto log = get_path(reply, "log");
  if (!log || !BSON_ITER_HOLDS_ARRAY(&*log)) return out;
  auto lines = bson::child_of(*log);
  if (!lines) return out;
  for (const bson_iter_t& it : bson::elements(*lines)) {
    if (!BSON_ITER_HOLDS_UTF8(&it)) continue;
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&it, &length);
    const std::string_view line(text, length);
    if (line.find("Slow query") == std::string_view::npos) continue;
    const std::uint64_t key = log_line_key(line);
    if (skip(key)) continue;
    if (auto op = parse_slow_query_log_line(line)) out.push_back(KeyedSlowOp{key, std::move(*op)});
  }
  return out;
}

}  // namespace mg::monitor
