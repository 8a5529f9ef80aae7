#pragma once
// The structure key of a logged command: a 64-bit hash of everything its
// query shape can depend on — keys, value types, texts, booleans, and
// numbers by what a shape reads of them (zero, sign, integer range; the
// exact value under $type and $options, which shapes keep). Commands with
// the same key have the same shape, so pattern grouping builds one shape per
// structure instead of one per operation. The log reader computes it once,
// when a line is read.
//
// Pure; safe on any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace mg::monitor {

// The key of the command an operation logged as `op` ran: for a getMore with
// an originating command, that command. None when the command is nested too
// deeply to walk.
std::optional<std::uint64_t> command_structure_key(std::string_view op, const nlohmann::ordered_json& command,
                                                   const nlohmann::ordered_json* originating_command);

}  // namespace mg::monitor
