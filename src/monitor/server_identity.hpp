#pragma once
// The server a capture changes: what it says of itself (the fingerprint that
// tells two server processes apart, however they are reached) and the
// profiler settings it holds, with the calls that read and set them.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "mongo/client.hpp"
#include "monitor/perf_monitor.hpp"

namespace mg::monitor {

// Assumed when the profile reply lacks a numeric "slowms" / "sampleRate".
inline constexpr double kAssumedSlowMs = 100;
inline constexpr double kAssumedSampleRate = 1.0;

// What a server process says of itself; any part may be unknown.
struct ServerFingerprint {
  std::string host;  // serverStatus "host", with "/" and the replica set's name when it has one
  std::optional<std::int64_t> pid;
  std::optional<std::int64_t> start_ms;  // localTime − uptime, epoch milliseconds
  std::string process_id;                // hello's topologyVersion.processId, hexadecimal

  // Whether it can tell two processes apart.
  bool known() const { return !process_id.empty() || (!host.empty() && pid && start_ms); }
};

enum class SameProcess { yes, no, unknown };
// Whether two fingerprints are of one server process, from the evidence both
// hold and nothing else: by processId when both have one; else by host, pid
// and start time (to within 2 s) when both report all three; any field both
// report that differs says no. Whatever else is unknown: one side's
// processId says nothing of a server that gives none. The one answer the
// captures, their locks, the journal and the counts of the report go by.
SameProcess same_process(const ServerFingerprint& a, const ServerFingerprint& b);

// Whether two fingerprints name one process by its processId. What only the
// fingerprint says, without a capture's mark on the server, drops a record
// of settings to put back only on this proof: a host, pid and start time
// may be alike for two containers.
bool same_process_id(const ServerFingerprint& a, const ServerFingerprint& b);

// What a server is called, and what it says of itself.
struct ServerName {
  std::string label;
  // Whether `label` is the name the server gives itself rather than an
  // address it was reached at.
  bool own = false;
  ServerFingerprint fingerprint;
  // The address the connection reaches it at (its connection string's
  // hosts, sorted): what tells apart two servers that say too little of
  // themselves, where the name they give could be shared.
  std::string address;
};

// The server behind `client`: its serverStatus "host" (with its replica
// set's name) and fingerprint, its hello's processId; when serverStatus is
// refused or names no host, the address the driver reached it at as the
// label. Fails at once when the monitor knows no server of the connection
// to be up (after a second look). Errors: the driver's; "other" when no
// name is known.
Result<ServerName> server_identity(mongo::Client& client);

// What a server said of its profiler settings: a field its reply lacks (or
// holds as something other than a number) is unknown, and a judge of what
// the server holds goes by the fields it has.
struct ProfilerReading {
  std::optional<double> slow_ms;
  std::optional<double> sample_rate;

  // The settings with the assumed values for what the reply lacked: what a
  // capture puts back when it ends.
  PreviousProfilerSettings settings() const {
    return {slow_ms.value_or(kAssumedSlowMs), sample_rate.value_or(kAssumedSampleRate)};
  }
};

// The server's slowms and sample rate ({"profile": -1} on "admin"), as the
// reply gives them. Fails as server_identity does when the server is away.
// Errors: the driver's.
Result<ProfilerReading> read_profiler_settings(mongo::Client& client);

// Sets the server's slowms and sample rate. Fails as server_identity does
// when the server is away. Errors: the driver's.
Status write_profiler_settings(mongo::Client& client, double slow_ms, double sample_rate);

}  // namespace mg::monitor
