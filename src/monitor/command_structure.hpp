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
#include "core/siphash.hpp"

namespace mg::monitor {

// The key that structure keys are hashed under: a secret drawn once per
// process from the secure random source.
const SipWords& structure_hash_key();

// The hash behind the key, fed one value at a time in document order (an
// object: begin_object, then each member's key and value, then
// end_object). Walking a tree and reading the same text give the same key.
//
// Commands come from log lines, which anyone who can run a command writes:
// the walk is hashed whole by SipHash-1-3 under the process's secret key,
// so nobody can choose commands that share a key or pile onto one slot of
// a table. Each value is written into the hash as a tag byte and, for
// texts, their length and bytes, so that no two walks write the same
// bytes; one round is spent per eight bytes of the walk.
class StructureHasher {
 public:
  // The key of the command itself (`from_origin` false) or of a getMore's
  // originating command (true).
  explicit StructureHasher(bool from_origin) : StructureHasher(from_origin, structure_hash_key()) {}
  StructureHasher(bool from_origin, const SipWords& key) : hash_(key) { hash_.byte(from_origin ? 1 : 0); }

  void begin_object() { hash_.byte(kBeginObject); }
  void key(std::string_view text) { mix_text(kKey, text); }
  void end_object() { hash_.byte(kEndObject); }
  void begin_array() { hash_.byte(kBeginArray); }
  void end_array() { hash_.byte(kEndArray); }
  void text(std::string_view text) { mix_text(kText, text); }
  void boolean(bool value) { hash_.byte(value ? kTrue : kFalse); }
  void null() { hash_.byte(kNull); }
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

  std::uint64_t value() const { return hash_.value(); }

 private:
  // Tags of the values; numbers take theirs from 20 up (command_structure.cpp).
  static constexpr std::uint8_t kBeginObject = 1;
  static constexpr std::uint8_t kEndObject = 2;
  static constexpr std::uint8_t kBeginArray = 3;
  static constexpr std::uint8_t kEndArray = 4;
  static constexpr std::uint8_t kText = 5;
  static constexpr std::uint8_t kTrue = 6;
  static constexpr std::uint8_t kFalse = 7;
  static constexpr std::uint8_t kNull = 8;
  static constexpr std::uint8_t kKey = 9;

  void mix_text(std::uint8_t tag, std::string_view text) {
    hash_.byte(tag);
    hash_.count(text.size());
    hash_.bytes(text);
  }

  Sip13Stream hash_;
};

// The key of the command an operation logged as `op` ran: for a getMore with
// an originating command, that command. None when the command is nested too
// deeply to walk.
std::optional<std::uint64_t> command_structure_key(std::string_view op, const mg::Json& command,
                                                   const mg::Json* originating_command);

}  // namespace mg::monitor
