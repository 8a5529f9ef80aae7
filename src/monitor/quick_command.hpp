#pragma once
// Monitoring reads that never wait for the driver's server selection.
//
// A monitor polls every second; when its server has gone away, a command
// sent the usual way waits the whole server-selection timeout (tens of
// seconds) before it fails, and the view shows nothing for that long. These
// commands go straight to the server the connection talks to (the
// standalone, the primary, or a router) and fail at once, with
// "mongo.unreachable", when the driver knows no server of the connection to
// be up. A connection whose servers the driver cannot tell apart that way
// (only secondaries known, or a load balancer) takes the usual path.
//
// A failed reading has the driver look at the connection's servers again,
// on a thread of the client's looks (mongo::ClientOptions::looks, the
// application's runtime's) that lasts at most the selection timeout.
//
// Thread-safety: any thread; each call takes its own lease.

#include <chrono>
#include <string_view>

#include "bson/document.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "mongo/client.hpp"

typedef struct _bson_t bson_t;  // NOLINT(bugprone-reserved-identifier, readability-identifier-naming)

namespace mg::monitor {

// The detail of the error given when no server is known to be up.
inline constexpr std::string_view kNoServerUp = "No server of the connection is known to be up";

// Runs `command` on database `db` like mongo::run_command. Errors: those of
// mongo::run_command, and "mongo.unreachable" (detail kNoServerUp) at once
// when no server of the connection is known to be up.
Result<bson::Document> run_monitoring_command(mongo::Client& client, std::string_view db, const bson_t& command);

// The same, for a read that follows a failed call: when no server is known
// to be up, has the driver look again and waits up to `recheck` for one to
// be listed before the read, looking every 50 ms on `clock`; a server that is
// really away still fails it within that time.
Result<bson::Document> run_monitoring_command(mongo::Client& client, std::string_view db, const bson_t& command,
                                              std::chrono::milliseconds recheck, const Clock& clock);

}  // namespace mg::monitor
