#include "monitor/slow_log_structure_key.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <vector>

#include "bson/extended_json.hpp"
#include "core/name_table.hpp"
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
    // A long command is copied into room for the rest of the line, the most
    // it can take but for rewritten numbers, rather than into blocks that
    // double: a large block's pages are touched only where written.
    const std::size_t rest = in_.remaining();
    text.reserve(rest >= kLongLine ? rest : 256);
    StructureHasher hasher(from_origin);
    needs_tree_ = false;
    key_count_ = 0;
    reserved_ = false;
    if (stream_value(text, hasher, 2, false, &out)) {
      // Room that other members of the line took is given back.
      if (rest >= kLongLine && text.capacity() - text.size() > text.size() / 2) text.shrink_to_fit();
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
  // the last value in the first place) or an escaped key.
  bool stream_value(std::string& out, StructureHasher& hasher, std::size_t depth, bool exact, CommandRead* top) {
    if (depth > kMaxLogLineDepth || !in_.skip_ws()) return false;
    switch (in_.peek()) {
      case '{': {
        hasher.begin_object();
        out += '{';
        const std::size_t mark = key_count_;
        const char* const start = in_.position();
        std::optional<NamePositions> wide;
        bool first = true;
        const bool read = in_.read_raw_members([&](std::string_view key, bool escaped) {
          if (escaped) {
            needs_tree_ = true;
            return false;
          }
          // Session keys are left out of the tree as well, repeated or not.
          if (top && is_command_noise_key(key)) return in_.skip_value(depth + 1);
          if (!first) out += ',';
          first = false;
          if (!note_key(key, out, mark, start, wide)) {
            needs_tree_ = true;
            return false;
          }
          if (top) {
            if (!top->first_key) top->first_key = key;
            if (is_monitor_command_name(key)) top->monitor_command = true;
          }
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
  // The key written at the end of `out` from `at`, the place of its
  // opening quote: a key copied has no quote or backslash in it.
  static std::string_view key_written_at(const std::string& out, std::size_t at) {
    const std::string_view rest = std::string_view(out).substr(at + 1);
    return rest.substr(0, rest.find('"'));
  }

  // Notes `key`, about to be written at the end of `out`, as a member of
  // the object whose keys begin at `mark` in keys_; false when the object
  // already has it. Past kScannedKeys keys (or the room left in keys_) an
  // object's keys are found through a keyed index of the places they were
  // written at: a walk of every key before would cost the square of a wide
  // object's members.
  bool note_key(std::string_view key, const std::string& out, std::size_t mark, const char* start,
                std::optional<NamePositions>& wide) {
    const auto key_at = [&out](std::size_t at) { return key_written_at(out, at); };
    if (!wide) {
      const auto begin = keys_.begin() + static_cast<std::ptrdiff_t>(mark);
      const auto end = keys_.begin() + static_cast<std::ptrdiff_t>(key_count_);
      if (std::find(begin, end, key) != end) return false;
      if (key_count_ - mark < kScannedKeys && key_count_ < kStreamedKeys) {
        places_[key_count_] = out.size();
        keys_[key_count_++] = key;
        return true;
      }
      // The object's keys move to an index of their own, and keys_ is left
      // to the objects inside it.
      wide.emplace();
      // The first wide object of a command gets room for as many members
      // as the rest of the line holds at the length of those read, so that
      // its index is not built again and again as it grows. Once a command:
      // many wide objects in one line would each ask for that room. A
      // member takes four bytes at least, so the index stays within about
      // eight times the rest of the line.
      const std::size_t read = key_count_ - mark;
      const auto length = static_cast<std::size_t>(in_.position() - start);
      if (!reserved_ && read > 0 && length >= read) {
        reserved_ = true;
        wide->reserve(read + in_.remaining() / (length / read));
      }
      for (std::size_t i = mark; i < key_count_; ++i) wide->insert(keys_[i], places_[i]);
      key_count_ = mark;
    }
    return wide->find_or_add(key, out.size(), key_at) == out.size();
  }

  // Keys of the objects open while a command is copied, to find a repeated
  // one; views into the line. An object's first kScannedKeys keys are
  // looked for by a walk.
  static constexpr std::size_t kStreamedKeys = 64;
  static constexpr std::size_t kScannedKeys = 16;
  // A line past which a command's text is given room for all of it at once.
  static constexpr std::size_t kLongLine = std::size_t{1} << 16;
  std::array<std::string_view, kStreamedKeys> keys_{};
  std::array<std::size_t, kStreamedKeys> places_{};  // where each was written
  std::size_t key_count_ = 0;
  bool needs_tree_ = false;
  bool reserved_ = false;  // a wide object's index got room from the line's length
  LogLineReader& in_;
};

}  // namespace

bool read_logged_command(LogLineReader& reader, CommandRead& out, bool from_origin) {
  return CommandStreamer(reader).read(out, from_origin);
}

}  // namespace mg::monitor
