#pragma once
// The structure key of a logged command: a 64-bit hash of everything its
// query shape can depend on — keys, value types, texts, booleans, and
// numbers by what a shape reads of them (zero, sign, integer range; the
// exact value under $type and $options, which shapes keep, and under
// $minKey and $maxKey, which are valid only with 1). Commands with
// the same key have the same shape, so pattern grouping builds one shape per
// structure instead of one per operation. The log reader computes it once,
// when a line is read, straight from the line's text.
//
// Pure; safe on any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json_fwd.hpp"

namespace mg::monitor {

// The hash behind the key, fed one value at a time in document order (an
// object: begin_object, then each member's key and value, then
// end_object). Walking a tree and reading the same text give the same key.
class StructureHasher {
 public:
  // The key of the command itself (`from_origin` false) or of a getMore's
  // originating command (true).
  explicit StructureHasher(bool from_origin) { mix(from_origin ? 1 : 0); }

  void begin_object() { mix(1); }
  void key(std::string_view text) { mix_text(text); }
  void end_object() { mix(2); }
  void begin_array() { mix(3); }
  void end_array() { mix(4); }
  void text(std::string_view text) {
    mix(5);
    mix_text(text);
  }
  void boolean(bool value) { mix(value ? 6 : 7); }
  void null() { mix(8); }
  // Numbers as the JSON reader types them: a negative integer, a
  // non-negative one, or a double. `exact` inside $type and $options.
  void integer(std::int64_t value, bool exact);
  void unsigned_integer(std::uint64_t value, bool exact);
  void floating(double value, bool exact);

  // Whether the values under member `key` count exactly: those a shape
  // keeps, and the number whose value alone decides whether an Extended
  // JSON wrapper is valid ({"$minKey": 1}, not 2).
  static bool keeps_exact(std::string_view key) {
    return key == "$type" || key == "$options" || key == "$minKey" || key == "$maxKey";
  }

  std::uint64_t value() const { return hash_ ^ (hash_ >> 33); }

 private:
  void mix_text(std::string_view text);
  void mix(std::uint64_t x) {
    hash_ ^= x + 0x9e3779b97f4a7c15ULL + (hash_ << 6) + (hash_ >> 2);
    hash_ *= 0xff51afd7ed558ccdULL;
  }

  std::uint64_t hash_ = 0x84222325cbf29ce4ULL;
};

// The key of the command an operation logged as `op` ran: for a getMore with
// an originating command, that command. None when the command is nested too
// deeply to walk.
std::optional<std::uint64_t> command_structure_key(std::string_view op, const mg::Json& command,
                                                   const mg::Json* originating_command);

}  // namespace mg::monitor
