#pragma once
// The server's profiler settings as a query-pattern capture changes and
// restores them.

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "mongo/document.hpp"

namespace mg::mongo {

// Runs {"profile": -1, "slowms": <Int64>, "sampleRate": <Double>} on "admin"
// and waits for the reply: the profiling level stays as it is ("profile" -1
// only reads it) while the slow-operation threshold and the sample rate take
// the given values. `slow_ms` is truncated toward zero and clamped to the
// 64-bit range (NaN gives 0).
//
// Leases one connection of `client` for the call; any thread.
// Errors: "conn.notConnected" once the client is shut down; the driver's
// errors ("mongo", "mongo.*").
// The command document itself.
mongo::Document profiler_settings_command(double slow_ms, double sample_rate);

Status set_profiler_settings(mongo::Client& client, double slow_ms, double sample_rate);

}  // namespace mg::mongo
