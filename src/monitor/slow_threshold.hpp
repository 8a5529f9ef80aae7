#pragma once
// The server's slow-operation threshold ("slowms"): reading it, and changing
// it from the performance view.
//
// Thread-safety: any thread; each call leases one connection for one
// command.

#include <cstdint>
#include <optional>
#include <string_view>

#include "bson/document.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "mongo/client.hpp"
#include "state/app_state.hpp"

namespace mg::monitor {

// {"profile": -1} alone, or with "slowms" (Int64) to change the threshold;
// "profile" -1 leaves the profiling level as it is.
bson::Document profile_command(std::optional<std::int64_t> slow_ms);

// The reply's "slowms" as a finite number, else none.
std::optional<double> slowms_of_reply(bson::DocumentView reply);

// The server's current slowms; none when the server does not report it or
// refuses the command (the caller cannot tell the two apart).
std::optional<double> read_server_slowms(mongo::Client& client);

// Sets the server's slowms and returns the value it had before (none when
// the reply carries no finite number). When the connection is monitored the
// monitor's threshold takes the new value first, and keeps it even when the
// server call fails.
// Errors: "patterns.captureActive" while a query-pattern capture runs on the
// monitor (nothing changed, nothing sent); "conn.notConnected"; the
// driver's. The wait for a server taken for down runs on `clock`.
Result<std::optional<double>> set_slow_ms(state::AppState& state, std::string_view conn_id, std::int64_t slow_ms,
                                          const Clock& clock);

}  // namespace mg::monitor
