#pragma once
// One serverStatus reply reduced to what the performance view shows, and the
// sample computed from two consecutive readings.
//
// Thread-safety: pure values and functions; metrics_server_status leases one
// connection of the client for its one command and may run on any thread.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "bson/document.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "ipc/shape.hpp"
#include "mongo/client.hpp"

namespace mg::monitor {

// The 24 raw counters and gauges, in the order of kServerStatusPaths.
enum class StatusValue : std::size_t {
  insert,
  query,
  update,
  remove,
  getmore,
  command,
  connections,
  active_connections,
  bytes_in,
  bytes_out,
  resident,
  virtual_mb,
  cache_bytes,
  dirty_bytes,
  queued_readers,
  queued_writers,
  active_readers,
  active_writers,
  read_latency,
  read_ops,
  write_latency,
  write_ops,
  command_latency,
  command_ops,
};
inline constexpr std::size_t kStatusValueCount = 24;

// Where each value sits in a serverStatus reply.
extern const std::array<const char*, kStatusValueCount> kServerStatusPaths;

struct ServerStatusReading {
  // Identity, written to the interface as PerfHeader.
  std::int64_t timestamp_ms = 0;  // local UTC time when the reply arrived
  std::string host;
  std::string version;
  std::string process;
  std::optional<double> uptime_secs;  // none when not reported
  std::optional<std::string> set_name;
  std::optional<bool> is_primary;
  std::optional<double> cache_max_bytes;
  // The server process's id, when reported: with `host`, what tells a
  // failover or a restart between two readings.
  std::optional<std::int64_t> pid;
  // Raw values, 0 when the reply lacks them.
  std::array<double, kStatusValueCount> values{};
  // Which values the reply held as numbers (a server or a user without the
  // section lacks them; their 0 is not a measurement).
  std::bitset<kStatusValueCount> reported;

  double value(StatusValue v) const { return values[static_cast<std::size_t>(v)]; }
};

// {"timestampMs", "host", "version", "process", "uptimeSecs", "setName",
// "isPrimary", "cacheMaxBytes"}: the identity part.
mg::Json perf_header_json(const ServerStatusReading& reading);
// A reading as replies write it: its identity part, the record "PerfHeader".
void to_json(mg::Json& out, const ServerStatusReading& reading);
ipc::shape::RecordShape json_shape(std::type_identity<ServerStatusReading>);
ServerStatusReading json_sample(std::type_identity<ServerStatusReading>);

// One point of the performance charts (every field a number).
struct PerfSample {
  double t = 0;  // epoch seconds
  double insert = 0, query = 0, update = 0, remove = 0, getmore = 0, command = 0;
  double connections = 0, active_connections = 0;
  double net_in = 0, net_out = 0;
  double resident = 0, virtual_mb = 0;
  double cache = 0, dirty = 0;
  double queued_readers = 0, queued_writers = 0, active_readers = 0, active_writers = 0;
  double read_latency = 0, write_latency = 0, command_latency = 0;
  // The keys of the figures the server did not report (their number stays
  // 0), in key order; empty when it reported all.
  std::vector<std::string_view> unreported;

  friend bool operator==(const PerfSample&, const PerfSample&) = default;
};

// The 22 keys "t", "insert", … "commandLatency" in the interface's order,
// then "unreported": the keys of the figures the server did not report.
mg::Json to_json(const PerfSample& sample);
void to_json(mg::Json& out, const PerfSample& sample);
ipc::shape::RecordShape json_shape(std::type_identity<PerfSample>);
PerfSample json_sample(std::type_identity<PerfSample>);

// The command sent: {"serverStatus": 1, "repl": 1, "locks": 0}.
bson::Document server_status_command();

// Reads a successful reply that arrived at `arrived_ms`. Missing or
// mistyped values take their defaults; never fails.
ServerStatusReading read_server_status(bson::DocumentView reply, std::int64_t arrived_ms);

// Runs serverStatus on "admin" and reads the reply, stamped with its
// arrival on `clock`'s time of day.
// Errors: "conn.notConnected" once the client is shut down; the driver's.
Result<ServerStatusReading> metrics_server_status(mongo::Client& client, const Clock& clock);

// The sample of `current` against the `previous` reading. Rates are per
// second over the time between the two readings and never negative (a
// counter that fell — a restart, a reset, a wrapped counter — gives 0, and so
// does a clock that did not move forward). Latencies are milliseconds per
// operation over the interval, 0 when the operation count did not grow and
// never negative or non-finite. Readings of two different server processes
// (another host after a failover, another process id after a restart) give
// rates and latencies of 0: the counters of one say nothing about the other.
PerfSample compute_perf_sample(const ServerStatusReading& current, const ServerStatusReading& previous);

}  // namespace mg::monitor
