#include "monitor/slow_log.hpp"

#include "bson/json_members.hpp"

#include <bson/bson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "bson/elements.hpp"
#include "bson/extended_json.hpp"
#include "monitor/command_structure.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/record_text.hpp"
#include "monitor/reply_reading.hpp"
#include "monitor/siphash.hpp"

namespace mg::monitor {

using Json = mg::Json;

namespace {

constexpr std::string_view kNoiseKeys[] = {"$db",        "lsid",         "signature",      "txnNumber",
                                           "autocommit", "$clusterTime", "$readPreference"};

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Eight ASCII bytes at a time, the common case of a log line.
    if (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= extra; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += extra + 1;
  }
  return true;
}

// A logged command as read from a line: its record text and structure key,
// written while the line is read. The tree is built only for a command the
// text cannot be copied for (repeated or escaped keys, very wide objects).
struct CommandRead {
  std::string text;  // empty: null
  std::optional<std::uint64_t> key;
  bool object = false;
  std::optional<std::string_view> first_key;  // an object's first member's key
  bool monitor_command = false;               // a member's key names one of the monitor's commands
  std::optional<Json> tree;
};

// What a slow-query line gives, read straight from its text.
struct LineFields {
  bool slow_query = false;
  bool has_attr = false;
  std::optional<bool> from_user_connection;
  std::string t;
  std::string type, ns, plan_summary, app_name, remote;
  std::optional<double> duration_ms, docs_examined, keys_examined, nreturned;
  bool has_sort_stage = false;
  bool has_query_shape_hash = false;
  std::optional<std::string> query_shape_hash, query_hash;
  CommandRead command;
  bool has_originating_command = false;
  CommandRead originating_command;
};

bool is_noise_key(std::string_view key) {
  return std::find(std::begin(kNoiseKeys), std::end(kNoiseKeys), key) != std::end(kNoiseKeys);
}

// The compact text of a value, as a record writes it.
std::string compact_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Writes one value with the library's writer, as a record writes it.
void write_value(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

static_assert(kMaxLogLineDepth < bson::kMaxDepth, "a logged command always gets its structure key");

// A reader of one log line that builds a JSON tree only for the two commands
// and passes over every other member without keeping it. Its recursion stops
// at kMaxLogLineDepth levels; the line's encoding is checked before
// (valid_utf8); any malformed or too deeply nested text ends the read with
// false.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read_entry(LineFields& f) {
    const bool read = read_members([&](std::string_view key) {
      if (key == "t") {
        skip_ws();
        if (p_ == end_ || *p_ != '{') return skip_value(1);
        return read_members(
            [&](std::string_view inner) { return inner == "$date" ? read_text_or_skip(f.t) : skip_value(2); });
      }
      if (key == "msg") {
        std::string msg;
        if (!read_text_or_skip(msg)) return false;
        f.slow_query = msg == "Slow query";
        return f.slow_query;  // another message: nothing more to read
      }
      if (key == "attr") {
        f.has_attr = true;
        return read_attr(f);
      }
      return skip_value(1);
    });
    skip_ws();
    return read && p_ == end_;
  }

 private:
  bool read_attr(LineFields& f) {
    skip_ws();
    if (p_ == end_ || *p_ != '{') return skip_value(1);
    return read_members([&](std::string_view key) {
      if (key == "command") return read_command(f.command, false);
      if (key == "originatingCommand") {
        f.has_originating_command = true;
        return read_command(f.originating_command, true);
      }
      if (key == "type") return read_text_or_skip(f.type);
      if (key == "ns") return read_text_or_skip(f.ns);
      if (key == "planSummary") return read_text_or_skip(f.plan_summary);
      if (key == "appName") return read_text_or_skip(f.app_name);
      if (key == "remote") return read_text_or_skip(f.remote);
      if (key == "durationMillis") return read_number_or_skip(f.duration_ms);
      if (key == "docsExamined") return read_number_or_skip(f.docs_examined);
      if (key == "keysExamined") return read_number_or_skip(f.keys_examined);
      if (key == "nreturned") return read_number_or_skip(f.nreturned);
      if (key == "hasSortStage") return read_bool_or_skip(f.has_sort_stage);
      if (key == "isFromUserConnection") {
        bool flag = true;
        skip_ws();
        const bool is_bool = p_ != end_ && (*p_ == 't' || *p_ == 'f');
        if (!read_bool_or_skip(flag)) return false;
        f.from_user_connection = is_bool ? std::optional<bool>(flag) : std::nullopt;
        return true;
      }
      if (key == "queryShapeHash") {
        f.has_query_shape_hash = true;
        return read_optional_text(f.query_shape_hash);
      }
      if (key == "queryHash") return read_optional_text(f.query_hash);
      return skip_value(2);
    });
  }

  bool skip_ws() {
    while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) {
      ++p_;
    }
    return p_ != end_;
  }

  // An object's members, each handed to on_member(raw key, escaped) with the
  // reader at its value; on_member reads or skips the value and says whether
  // to go on. `raw` is the text between the key's quotes.
  template <class Fn>
  bool read_raw_members(Fn&& on_member) {
    if (!skip_ws() || *p_ != '{') return false;
    ++p_;
    if (!skip_ws()) return false;
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      std::string_view raw;
      bool escaped = false;
      if (!skip_ws() || !scan_string(raw, escaped) || !skip_ws() || *p_ != ':') return false;
      ++p_;
      if (!on_member(raw, escaped)) return false;
      if (!skip_ws()) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      return true;
    }
  }

  // The same, each key handed over as its text.
  template <class Fn>
  bool read_members(Fn&& on_member) {
    std::string key;
    return read_raw_members([&](std::string_view raw, bool escaped) {
      if (!escaped) return on_member(raw);
      if (!unescape(raw, key)) return false;
      return on_member(std::string_view(key));
    });
  }

  // An array's elements, the reader at '['; `on_element` reads one element.
  template <class Fn>
  bool read_elements(Fn&& on_element) {
    if (!skip_ws() || *p_ != '[') return false;
    ++p_;
    if (!skip_ws()) return false;
    if (*p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      if (!on_element() || !skip_ws()) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      return true;
    }
  }

  // The raw text between a string's quotes, the reader at the opening
  // quote; `escaped` tells whether it holds a backslash.
  bool scan_string(std::string_view& raw, bool& escaped) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    escaped = false;
    while (p_ != end_) {
      // Eight bytes at a time up to the first quote, backslash or control
      // byte (the lowest flagged byte of each test is exact).
      if (std::endian::native == std::endian::little && end_ - p_ >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p_, 8);
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
        const std::uint64_t flagged =
            below(word ^ (kOnes * '"'), 1) | below(word ^ (kOnes * '\\'), 1) | below(word, 0x20);
        if (flagged == 0) {
          p_ += 8;
          continue;
        }
        p_ += std::countr_zero(flagged) / 8;
      }
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) return false;
      }
      ++p_;
    }
    return false;
  }

  // The text of a string whose raw form holds escapes.
  static bool unescape(std::string_view raw, std::string& out) {
    std::string quoted;
    quoted.reserve(raw.size() + 2);
    quoted.push_back('"');
    quoted.append(raw);
    quoted.push_back('"');
    auto text = bson::parse_json_text(quoted, bson::JsonParseLimits{1, nullptr});
    if (!text || !text->is_string()) return false;
    out = std::move(text->get_ref<std::string&>());
    return true;
  }

  bool read_string(std::string& out) {
    std::string_view raw;
    bool escaped = false;
    if (!scan_string(raw, escaped)) return false;
    if (!escaped) {
      out.assign(raw);
      return true;
    }
    return unescape(raw, out);
  }

  bool read_text_or_skip(std::string& out) {
    skip_ws();
    if (p_ != end_ && *p_ == '"') return read_string(out);
    out.clear();
    return skip_value(2);
  }

  bool read_optional_text(std::optional<std::string>& out) {
    skip_ws();
    if (p_ != end_ && *p_ == '"') {
      std::string text;
      if (!read_string(text)) return false;
      out = std::move(text);
      return true;
    }
    out.reset();
    return skip_value(2);
  }

  bool read_number_or_skip(std::optional<double>& out) {
    skip_ws();
    out.reset();
    if (p_ == end_ || (*p_ != '-' && (*p_ < '0' || *p_ > '9'))) return skip_value(2);
    Json number;
    if (!read_number(number)) return false;
    out = number.get<double>();
    return true;
  }

  bool read_bool_or_skip(bool& out) {
    skip_ws();
    if (literal("true")) {
      out = true;
      return true;
    }
    if (literal("false")) {
      out = false;
      return true;
    }
    return skip_value(2);
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // A number as the JSON grammar writes it: an integer that fits stays an
  // integer, anything else is a finite double.
  bool read_number(Json& out) {
    const char* start = p_;
    bool integral = true;
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return false;
    }
    if (p_ != end_ && *p_ == '.') {
      integral = false;
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (integral) {
      if (*start == '-') {
        std::int64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(start, p_, v).ec == std::errc()) {
          out = v;
          return true;
        }
      }
    }
    double v = 0;
    if (std::from_chars(start, p_, v).ec != std::errc() || !std::isfinite(v)) return false;
    out = v;
    return true;
  }

  // A logged command: its session and routing keys are passed over, not
  // built only to be stripped. The command is copied straight into its
  // record text while its structure key is computed; a command whose text
  // cannot be copied that way is read again as a tree.
  bool read_command(CommandRead& out, bool from_origin) {
    out = CommandRead{};
    skip_ws();
    const char* start = p_;
    std::string text;
    text.reserve(256);
    StructureHasher hasher(from_origin);
    needs_tree_ = false;
    key_count_ = 0;
    if (stream_value(text, hasher, 2, false, &out)) {
      out.text = std::move(text);
      out.key = hasher.value();
      out.object = *start == '{';
      return true;
    }
    if (!needs_tree_) return false;
    p_ = start;
    out = CommandRead{};
    Json tree;
    if (!read_command_tree(tree)) return false;
    out.text = compact_text(tree);
    out.key = command_structure_key(from_origin ? "getMore" : "", tree, from_origin ? &tree : nullptr);
    out.object = tree.is_object();
    if (out.object) {
      for (const auto& item : tree.items()) {
        if (!out.first_key) out.first_key = std::string_view(item.key());
        if (is_monitor_command_name(item.key())) out.monitor_command = true;
      }
    }
    out.tree = std::move(tree);
    return true;
  }

  bool read_command_tree(Json& out) {
    skip_ws();
    if (p_ == end_ || *p_ != '{') return read_value(out, 2);
    return read_object(out, 2, is_noise_key);
  }

  // One value of a command copied to `out` as the record writes it (compact,
  // escapes as the library's writer makes them) and fed to `hasher`. `top`
  // is the command itself, whose first key and command names are noted and
  // whose session keys are left out. Ends with false, `needs_tree_` set,
  // for an object the copy cannot stand for: a repeated key (the tree keeps
  // the last value in the first place), an escaped key, or more keys open at
  // once than kStreamedKeys.
  bool stream_value(std::string& out, StructureHasher& hasher, std::size_t depth, bool exact, CommandRead* top) {
    if (depth > kMaxLogLineDepth || !skip_ws()) return false;
    switch (*p_) {
      case '{': {
        hasher.begin_object();
        out += '{';
        const std::size_t mark = key_count_;
        bool first = true;
        const bool read = read_raw_members([&](std::string_view key, bool escaped) {
          if (escaped || key_count_ == kStreamedKeys ||
              std::find(keys_.begin() + static_cast<std::ptrdiff_t>(mark),
                        keys_.begin() + static_cast<std::ptrdiff_t>(key_count_),
                        key) != keys_.begin() + static_cast<std::ptrdiff_t>(key_count_)) {
            needs_tree_ = true;
            return false;
          }
          keys_[key_count_++] = key;
          if (top) {
            if (is_noise_key(key)) return skip_value(depth + 1);
            if (!top->first_key) top->first_key = key;
            if (is_monitor_command_name(key)) top->monitor_command = true;
          }
          if (!first) out += ',';
          first = false;
          out += '"';
          out += key;
          out += "\":";
          hasher.key(key);
          return stream_value(out, hasher, depth + 1, exact || StructureHasher::keeps_exact(key), nullptr);
        });
        key_count_ = mark;
        if (!read) return false;
        out += '}';
        hasher.end_object();
        return true;
      }
      case '[': {
        hasher.begin_array();
        out += '[';
        bool first = true;
        const bool read = read_elements([&] {
          if (!first) out += ',';
          first = false;
          return stream_value(out, hasher, depth + 1, exact, nullptr);
        });
        if (!read) return false;
        out += ']';
        hasher.end_array();
        return true;
      }
      case '"': {
        std::string_view raw;
        bool escaped = false;
        if (!scan_string(raw, escaped)) return false;
        if (!escaped) {
          // No escape and no control character: written as it stands.
          hasher.text(raw);
          out += '"';
          out += raw;
          out += '"';
          return true;
        }
        std::string text;
        if (!unescape(raw, text)) return false;
        hasher.text(text);
        write_value(out, Json(std::move(text)));
        return true;
      }
      case 't':
        hasher.boolean(true);
        out += "true";
        return literal("true");
      case 'f':
        hasher.boolean(false);
        out += "false";
        return literal("false");
      case 'n':
        hasher.null();
        out += "null";
        return literal("null");
      default: {
        Json number;
        if (!read_number(number)) return false;
        char digits[24];
        if (number.is_number_unsigned()) {
          const auto v = number.get<std::uint64_t>();
          hasher.unsigned_integer(v, exact);
          out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
        } else if (number.is_number_integer()) {
          const auto v = number.get<std::int64_t>();
          hasher.integer(v, exact);
          out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
        } else {
          hasher.floating(number.get<double>(), exact);
          write_value(out, number);
        }
        return true;
      }
    }
  }

  // An object built as a tree, without the members whose key `leave_out`
  // names; it keeps the last of repeated keys at the place of the first.
  template <class LeaveOut>
  bool read_object(Json& out, std::size_t depth, LeaveOut&& leave_out) {
    std::vector<std::pair<std::string, Json>> members;
    const bool read = read_members([&](std::string_view k) {
      if (leave_out(k)) return skip_value(depth + 1);
      Json value;
      if (!read_value(value, depth + 1)) return false;
      members.emplace_back(std::string(k), std::move(value));
      return true;
    });
    if (!read) return false;
    out = Json::object();
    auto& object = out.get_ref<Json::object_t&>();
    object.reserve(members.size());
    for (auto& member : members) object[std::move(member.first)] = std::move(member.second);
    return true;
  }

  // One value built as a tree.
  bool read_value(Json& out, std::size_t depth) {
    if (depth > kMaxLogLineDepth || !skip_ws()) return false;
    switch (*p_) {
      case '{':
        return read_object(out, depth, [](std::string_view) { return false; });
      case '[': {
        out = Json::array();
        auto& array = out.get_ref<Json::array_t&>();
        return read_elements([&] { return read_value(array.emplace_back(), depth + 1); });
      }
      case '"': {
        std::string text;
        if (!read_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return read_number(out);
    }
  }

  // One value passed over, its form checked but nothing kept.
  bool skip_value(std::size_t depth) {
    if (depth > kMaxLogLineDepth || !skip_ws()) return false;
    switch (*p_) {
      case '{':
        return read_members([&](std::string_view) { return skip_value(depth + 1); });
      case '[':
        return read_elements([&] { return skip_value(depth + 1); });
      case '"': {
        std::string_view raw;
        bool escaped = false;
        return scan_string(raw, escaped);
      }
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        Json number;
        return read_number(number);
      }
    }
  }

  // Keys of the objects open while a command is copied, to find a repeated
  // one; views into the line.
  static constexpr std::size_t kStreamedKeys = 64;
  std::array<std::string_view, kStreamedKeys> keys_{};
  std::size_t key_count_ = 0;
  bool needs_tree_ = false;

  const char* p_;
  const char* end_;
};

Json opt_number(const std::optional<double>& v) { return json_number(v); }

}  // namespace

LoggedCommand::LoggedCommand(Json tree) : text_(compact_text(tree)) {
  if (!tree.is_null()) tree_.store(new Json(std::move(tree)), std::memory_order_release);
}

LoggedCommand LoggedCommand::from_text(std::string text) {
  LoggedCommand out;
  out.text_ = std::move(text);
  return out;
}

LoggedCommand::LoggedCommand(const LoggedCommand& other) : text_(other.text_) {
  if (const Json* tree = other.tree_.load(std::memory_order_acquire)) {
    tree_.store(new Json(*tree), std::memory_order_relaxed);
  }
}

LoggedCommand::LoggedCommand(LoggedCommand&& other) noexcept
    : text_(std::move(other.text_)), tree_(other.tree_.load(std::memory_order_relaxed)) {
  // A move has the two to itself: no other thread reads either.
  other.text_.clear();
  other.tree_.store(nullptr, std::memory_order_relaxed);
}

LoggedCommand& LoggedCommand::operator=(const LoggedCommand& other) {
  if (this != &other) *this = LoggedCommand(other);
  return *this;
}

LoggedCommand& LoggedCommand::operator=(LoggedCommand&& other) noexcept {
  if (this != &other) {
    text_ = std::move(other.text_);
    other.text_.clear();
    delete tree_.load(std::memory_order_relaxed);
    tree_.store(other.tree_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    other.tree_.store(nullptr, std::memory_order_relaxed);
  }
  return *this;
}

LoggedCommand::~LoggedCommand() { delete tree_.load(std::memory_order_acquire); }

const std::string& LoggedCommand::text() const {
  static const std::string null_text = "null";
  return text_.empty() ? null_text : text_;
}

const Json& LoggedCommand::tree() const {
  if (const Json* tree = tree_.load(std::memory_order_acquire)) return *tree;
  auto read = bson::parse_json_text(text(), bson::JsonParseLimits{kMaxLogLineDepth, nullptr});
  auto parsed = std::make_unique<Json>(read ? std::move(*read) : Json());
  const Json* expected = nullptr;
  // Two threads may parse at once; the first tree stored is the one kept.
  if (tree_.compare_exchange_strong(expected, parsed.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *parsed.release();
  }
  return *expected;
}

namespace {

// The record's members in their order; from a SlowOp that is `Owned` the
// texts and commands are moved. The keys are distinct, so they are appended
// without the ordered map's search for an existing key.
template <bool Owned, class Op>
Json slow_op_record(Op& op) {
  auto take = [](auto& member) -> Json {
    if constexpr (Owned) {
      return Json(std::move(member));
    } else {
      return Json(member);
    }
  };
  Json out = Json::object();
  auto& members = out.get_ref<Json::object_t&>();
  members.reserve(15);
  auto add = [&](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
  add("t", take(op.t));
  add("ns", take(op.ns));
  add("op", take(op.op));
  add("durationMs", json_number(op.duration_ms));
  add("planSummary", take(op.plan_summary));
  add("docsExamined", opt_number(op.docs_examined));
  add("keysExamined", opt_number(op.keys_examined));
  add("nreturned", opt_number(op.nreturned));
  add("appName", take(op.app_name));
  add("client", take(op.client));
  add("command", Json(op.command.tree()));
  add("hasSortStage", op.has_sort_stage);
  add("queryShapeHash", json_text(op.query_shape_hash));
  add("originatingCommand", Json(op.originating_command.tree()));
  add("sampled", op.sampled);
  return out;
}

}  // namespace

Json serialize_slow_op(const SlowOp& op) { return slow_op_record<false>(op); }

Json serialize_slow_op(SlowOp&& op) { return slow_op_record<true>(op); }

void write_slow_op_json(std::string& out, const SlowOp& op) {
  RecordText record(out);
  record.text(R"({"t":)", op.t);
  record.text(R"(,"ns":)", op.ns);
  record.text(R"(,"op":)", op.op);
  record.number(R"(,"durationMs":)", op.duration_ms);
  record.text(R"(,"planSummary":)", op.plan_summary);
  record.number(R"(,"docsExamined":)", op.docs_examined);
  record.number(R"(,"keysExamined":)", op.keys_examined);
  record.number(R"(,"nreturned":)", op.nreturned);
  record.text(R"(,"appName":)", op.app_name);
  record.text(R"(,"client":)", op.client);
  record.raw(R"(,"command":)", op.command.text());
  record.boolean(R"(,"hasSortStage":)", op.has_sort_stage);
  if (op.query_shape_hash) {
    record.text(R"(,"queryShapeHash":)", *op.query_shape_hash);
  } else {
    record.raw(R"(,"queryShapeHash":)", "null");
  }
  record.raw(R"(,"originatingCommand":)", op.originating_command.text());
  record.boolean(R"(,"sampled":)", op.sampled);
  out += '}';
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
  if (!valid_utf8(line)) return std::nullopt;
  LineFields fields;
  LineReader reader(line);
  if (!reader.read_entry(fields) || !fields.slow_query || !fields.has_attr) return std::nullopt;
  if (fields.from_user_connection == false) return std::nullopt;
  CommandRead& command = fields.command;
  if (command.monitor_command) return std::nullopt;

  SlowOp op;
  op.t = std::move(fields.t);
  if (command.first_key) {
    op.op = *command.first_key;
  } else {
    op.op = std::move(fields.type);
  }
  op.ns = std::move(fields.ns);
  op.plan_summary = std::move(fields.plan_summary);
  op.app_name = std::move(fields.app_name);
  op.client = std::move(fields.remote);
  op.duration_ms = fields.duration_ms.value_or(0.0);
  op.docs_examined = fields.docs_examined;
  op.keys_examined = fields.keys_examined;
  op.nreturned = fields.nreturned;
  op.has_sort_stage = fields.has_sort_stage;
  if (fields.has_query_shape_hash) {
    op.query_shape_hash = std::move(fields.query_shape_hash);
  } else {
    op.query_shape_hash = std::move(fields.query_hash);
  }
  auto logged = [](CommandRead& read) {
    return read.tree ? LoggedCommand(std::move(*read.tree)) : LoggedCommand::from_text(std::move(read.text));
  };
  CommandRead& origin = fields.originating_command;
  const bool from_origin =
      op.op == "getMore" && fields.has_originating_command && !origin.text.empty() && origin.text != "null";
  if (from_origin) {
    op.structure_key = origin.key;
  } else if (command.key) {
    op.structure_key = command.key;
  } else {
    StructureHasher none(false);  // no command logged
    none.null();
    op.structure_key = none.value();
  }
  if (fields.has_originating_command) op.originating_command = logged(origin);
  op.command = logged(command);
  return op;
}

std::uint64_t log_line_key(std::string_view line) {
  static constexpr SipKey kZeroKey{};
  static constexpr std::uint8_t kEnd[] = {0xff};
  return siphash<1, 3>(kZeroKey, std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()), kEnd);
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
  // Room for every line at once: the operations are not moved again.
  std::size_t count = 0;
  for ([[maybe_unused]] const bson_iter_t& it : bson::elements(*lines)) ++count;
  out.reserve(count);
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
