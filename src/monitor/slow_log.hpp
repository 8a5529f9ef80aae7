#pragma once
// The server's slow-query log lines turned into slow operations.
//
// Log lines are outside input: they are parsed without exceptions, refused
// when nested deeper than kMaxLogLineDepth, and a line that cannot be used
// is left out without failing the read of the others.
//
// Thread-safety: pure functions; any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json.hpp"

#include "bson/document.hpp"
#include "core/siphash.hpp"
#include "monitor/slow_log_record.hpp"

namespace mg::monitor {

// Removes the session and routing keys ("$db", "lsid", "signature",
// "txnNumber", "autocommit", "$clusterTime", "$readPreference") from an
// object; any other value is left as it is.
void strip_command_noise(mg::Json& command);

// The operation of one log line, or none for a line that is not a usable
// slow-query entry of a user connection (or an entry of the monitor's own
// commands).
std::optional<SlowOp> parse_slow_query_log_line(std::string_view line);

// The key of this process's own that log_line_key hashes under, drawn once
// from the secure random source.
const SipKey& log_line_hash_key();

// The key that recognises a line read again: SipHash-1-3 under
// log_line_hash_key, over the line's bytes and one 0xFF byte. Stable within
// one run only; never stored.
std::uint64_t log_line_key(std::string_view line);

struct KeyedSlowOp {
  std::uint64_t key;
  SlowOp op;
};

std::optional<KeyedSlowOp> read_slow_log_line(std::string_view line);

// The slow operations of a getLog reply's "log" array (given as the reply),
// in log order; non-text elements are skipped, and an absent or non-array
// "log" gives none.
std::vector<KeyedSlowOp> read_slow_log_lines(bson::DocumentView get_log_reply);

// The same, except that a line whose key `skip(key)` reports as known is not
// parsed at all (the sampler's lines already read: a line always gives the
// same operation, so parsing it again would only be dropped).
std::vector<KeyedSlowOp> read_slow_log_lines(bson::DocumentView get_log_reply,
                                             const std::function<bool(std::uint64_t)>& skip);

}  // namespace mg::monitor
