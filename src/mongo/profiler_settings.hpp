#pragma once
// The server's profiler settings as a query-pattern capture changes and
// restores them.

#include <functional>
#include <string>
#include <string_view>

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
bson::Document profiler_settings_command(double slow_ms, double sample_rate);

Status set_profiler_settings(mongo::Client& client, double slow_ms, double sample_rate);

// A restore of profiler settings that a pattern capture of an earlier run
// left on a server: the label the server was recorded under and the
// settings it holds again.
struct ProfilerRestore {
  std::string server;
  double slow_ms = 0;
  double sample_rate = 0;
};

// Keeps the settings a pattern capture replaced until they are back on the
// server, so that a capture cut short by a crash can be undone later (the
// monitoring subsystem's journal in the data folder). Any thread.
class ProfilerJournal {
 public:
  virtual ~ProfilerJournal() = default;
  // A connection to the server of `client` has just opened: puts back what
  // a capture of an earlier run left there, off the calling thread, and
  // tells `restored` (on that other thread) when it did. Never fails the
  // connection.
  virtual void connected(Client& client, std::function<void(const ProfilerRestore&)> restored) = 0;
};

}  // namespace mg::mongo
