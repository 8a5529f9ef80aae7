#pragma once
// A logged command read from a slow-query line: copied straight into the
// record's text while its structure key (command_structure_key) is computed,
// with its session and routing keys left out. A tree is built only for a
// command the text cannot be copied for (a repeated or escaped key).
//
// Thread-safety: pure functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

#include "monitor/slow_log_reader.hpp"

namespace mg::monitor {

// The session and routing keys a logged command is read without.
inline constexpr std::string_view kCommandNoiseKeys[] = {"$db",        "lsid",         "signature",      "txnNumber",
                                                         "autocommit", "$clusterTime", "$readPreference"};
bool is_command_noise_key(std::string_view key);

// A logged command as read from a line: its record text and structure key.
struct CommandRead {
  std::string text;  // empty: null
  std::optional<std::uint64_t> key;
  bool object = false;
  std::optional<std::string_view> first_key;  // an object's first member's key
  bool monitor_command = false;               // a member's key names one of the monitor's commands
  std::optional<mg::Json> tree;
};

// Reads the command value at the reader into `out`; `from_origin` for an
// originating command (its key is a getMore's). False for malformed or too
// deeply nested text.
bool read_logged_command(LogLineReader& reader, CommandRead& out, bool from_origin);

}  // namespace mg::monitor
