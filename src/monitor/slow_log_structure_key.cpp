#include "monitor/slow_log_structure_key.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>

#include "bson/extended_json.hpp"
#include "monitor/command_structure.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/slow_log_record.hpp"

namespace mg::monitor {

using Json = mg::Json;

bool is_command_noise_key(std::string_view key) {
  return std::find(std::begin(kCommandNoiseKeys), std::end(kCommandNoiseKeys), key) != std::end(kCommandNoiseKeys);
}

namespace {

// Writes one value with the library's writer, as a record writes it.
void write_value(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

static_assert(kMaxLogLineDepth < bson::kMaxDepth, "a logged command always gets its structure key");

// Reads one command from the line, remembering the keys of the objects open.
class CommandStreamer {
 public:
  explicit CommandStreamer(LogLineReader& in) : in_(in) {}

  // A logged command: its session and routing keys are passed over, not
  // built only to be stripped. The command is copied straight into its
  // record text while its structure key is computed; a command whose text
  // cannot be copied that way is read again as a tree.
  bool read(CommandRead& out, bool from_origin) {
    out = CommandRead{};
    in_.skip_ws();
    const char* start = in_.position();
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
    in_.rewind(start);
    out = CommandRead{};
    Json tree;
    if (!read_command_tree(tree)) return false;
    out.text = compact_record_text(tree);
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
    in_.skip_ws();
    if (in_.at_end() || in_.peek() != '{') return in_.read_value(out, 2);
    return in_.read_object(out, 2, is_command_noise_key);
  }

  // One value of a command copied to `out` as the record writes it (compact,
  // escapes as the library's writer makes them) and fed to `hasher`. `top`
  // is the command itself, whose first key and command names are noted and
  // whose session keys are left out. Ends with false, `needs_tree_` set,
  // for an object the copy cannot stand for: a repeated key (the tree keeps
  // the last value in the first place), an escaped key, or more keys open at
  // once than kStreamedKeys.
  bool stream_value(std::string& out, StructureHasher& hasher, std::size_t depth, bool exact, CommandRead* top) {
    if (depth > kMaxLogLineDepth || !in_.skip_ws()) return false;
    switch (in_.peek()) {
      case '{': {
        hasher.begin_object();
        out += '{';
        const std::size_t mark = key_count_;
        bool first = true;
        const bool read = in_.read_raw_members([&](std::string_view key, bool escaped) {
          if (escaped || key_count_ == kStreamedKeys ||
              std::find(keys_.begin() + static_cast<std::ptrdiff_t>(mark),
                        keys_.begin() + static_cast<std::ptrdiff_t>(key_count_),
                        key) != keys_.begin() + static_cast<std::ptrdiff_t>(key_count_)) {
            needs_tree_ = true;
            return false;
          }
          keys_[key_count_++] = key;
          if (top) {
            if (is_command_noise_key(key)) return in_.skip_value(depth + 1);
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
        const bool read = in_.read_elements([&] {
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
        if (!in_.scan_string(raw, escaped)) return false;
        if (!escaped) {
          // No escape and no control character: written as it stands.
          hasher.text(raw);
          out += '"';
          out += raw;
          out += '"';
          return true;
        }
        std::string text;
        if (!in_.unescape(raw, text)) return false;
        hasher.text(text);
        write_value(out, Json(std::move(text)));
        return true;
      }
      case 't':
        hasher.boolean(true);
        out += "true";
        return in_.literal("true");
      case 'f':
        hasher.boolean(false);
        out += "false";
        return in_.literal("false");
      case 'n':
        hasher.null();
        out += "null";
        return in_.literal("null");
      default: {
        Json number;
        if (!in_.read_number(number)) return false;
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

 private:
  // Keys of the objects open while a command is copied, to find a repeated
  // one; views into the line.
  static constexpr std::size_t kStreamedKeys = 64;
  std::array<std::string_view, kStreamedKeys> keys_{};
  std::size_t key_count_ = 0;
  bool needs_tree_ = false;
  LogLineReader& in_;
};

}  // namespace

bool read_logged_command(LogLineReader& reader, CommandRead& out, bool from_origin) {
  return CommandStreamer(reader).read(out, from_origin);
}

}  // namespace mg::monitor
