/*
 * Turns serverStatus replies into readings, and two readings into one point of the charts.
 * metrics_server_status sends the command and read_server_status files each figure under its
 * StatusValue, with a flag that says whether the reply held a usable number. compute_perf_sample
 * then sets a later reading against an earlier one: counters become rates per second, latency
 * totals become milliseconds per operation, and gauges come from the later reading alone. The JSON
 * functions write both records, declare their shapes and give an example of each. Nothing is kept
 * between calls, so the caller holds the earlier reading.
 */
#include "monitor/server_status.hpp"

#include <bson/bson.h>

#include <cmath>

#include "core/json.hpp"

#include "core/clock.hpp"
#include "core/numeric.hpp"
#include "mongo/operations.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/reply_reading.hpp"

namespace mg::monitor {

// Position is the link to StatusValue: read_server_status stores the figure at path i in
// values[i], and value() looks it up by the enumerator. Path 6, "connections.current", is thus
// StatusValue::connections. Two paths swapped here would still compile and would put each figure
// under the other's name.
const std::array<const char*, kStatusValueCount> kServerStatusPaths = {
    "opcounters.insert",
    "opcounters.query",
    "opcounters.update",
    "opcounters.delete",
    "opcounters.getmore",
    "opcounters.command",
    "connections.current",
    "connections.active",
    "network.bytesIn",
    "network.bytesOut",
    "mem.resident",
    "mem.virtual",
    "wiredTiger.cache.bytes currently in the cache",
    "wiredTiger.cache.tracked dirty bytes in the cache",
    "globalLock.currentQueue.readers",
    "globalLock.currentQueue.writers",
    "globalLock.activeClients.readers",
    "globalLock.activeClients.writers",
    "opLatencies.reads.latency",
    "opLatencies.reads.ops",
    "opLatencies.writes.latency",
    "opLatencies.writes.ops",
    "opLatencies.commands.latency",
    "opLatencies.commands.ops",
};

mg::Json perf_header_json(const ServerStatusReading& reading) {
  mg::Json out = mg::Json::object();
  out["timestampMs"] = reading.timestamp_ms;
  out["host"] = reading.host;
  out["version"] = reading.version;
  out["process"] = reading.process;
  out["uptimeSecs"] = reading.uptime_secs ? json_number(*reading.uptime_secs) : mg::Json();
  out["setName"] = json_text(reading.set_name);
  out["isPrimary"] = reading.is_primary ? mg::Json(*reading.is_primary) : mg::Json();
  out["cacheMaxBytes"] = json_number(reading.cache_max_bytes);
  return out;
}

mg::Json to_json(const PerfSample& s) {
  mg::Json out = mg::Json::object();
  out["t"] = json_number(s.t);
  out["insert"] = json_number(s.insert);
  out["query"] = json_number(s.query);
  out["update"] = json_number(s.update);
  out["delete"] = json_number(s.remove);
  out["getmore"] = json_number(s.getmore);
  out["command"] = json_number(s.command);
  out["connections"] = json_number(s.connections);
  out["activeConnections"] = json_number(s.active_connections);
  out["netIn"] = json_number(s.net_in);
  out["netOut"] = json_number(s.net_out);
  out["resident"] = json_number(s.resident);
  out["virtual"] = json_number(s.virtual_mb);
  out["cache"] = json_number(s.cache);
  out["dirty"] = json_number(s.dirty);
  out["queuedReaders"] = json_number(s.queued_readers);
  out["queuedWriters"] = json_number(s.queued_writers);
  out["activeReaders"] = json_number(s.active_readers);
  out["activeWriters"] = json_number(s.active_writers);
  out["readLatency"] = json_number(s.read_latency);
  out["writeLatency"] = json_number(s.write_latency);
  out["commandLatency"] = json_number(s.command_latency);
  mg::Json unreported = mg::Json::array();
  for (std::string_view key : s.unreported) unreported.push_back(key);
  out["unreported"] = std::move(unreported);
  return out;
}

void to_json(mg::Json& out, const ServerStatusReading& reading) { out = perf_header_json(reading); }

// Kept by hand beside perf_header_json: a key added, renamed or made nullable there has to change
// here too.
ipc::shape::RecordShape json_shape(std::type_identity<ServerStatusReading>) {
  using namespace ipc::shape;
  // Named for what the page reads of it, the tick's header: only the
  // reading's identity is written; its values go into the samples
  // (PerfSample) made from two readings.
  return {"PerfHeader",
          {member("timestampMs", number()), member("host", string()), member("version", string()),
           member("process", string()), member("uptimeSecs", nullable(number())), member("setName", nullable(string())),
           member("isPrimary", nullable(boolean())), member("cacheMaxBytes", nullable(number()))}};
}

ServerStatusReading json_sample(std::type_identity<ServerStatusReading>) {
  ServerStatusReading reading;
  reading.timestamp_ms = 1765700000000;
  reading.host = "db1:27017";
  reading.version = "8.0.4";
  reading.process = "mongod";
  reading.uptime_secs = 3600;
  reading.set_name = "rs0";
  reading.is_primary = true;
  reading.cache_max_bytes = 1073741824;
  reading.pid = 4242;
  return reading;
}

void to_json(mg::Json& out, const PerfSample& sample) { out = to_json(sample); }

ipc::shape::RecordShape json_shape(std::type_identity<PerfSample>) {
  using namespace ipc::shape;
  // Every figure is a number, in the writer's order; "unreported" lists the
  // keys of the figures the server did not report.
  RecordShape shape{"PerfSample", {}};
  // The members come from writing a default sample, so a new figure in to_json enters the shape by
  // itself. An array is declared a list of strings and anything else a number; a text or boolean
  // member would need a case of its own.
  const mg::Json written = to_json(PerfSample{});
  for (const auto& [key, value] : written.items()) {
    shape.members.push_back(member(key, value.is_array() ? list(string()) : number()));
  }
  return shape;
}

PerfSample json_sample(std::type_identity<PerfSample>) {
  PerfSample sample;
  sample.t = 1765700000.5;
  sample.query = 12.5;
  sample.connections = 8;
  sample.unreported = {"dirty"};
  return sample;
}

// "repl" asks for the section that the set's name and the primary flag are read from; "locks" is
// turned off because no path read here lies in it.
bson::Document server_status_command() {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "serverStatus", 1);
  BSON_APPEND_INT32(command.mutable_get(), "repl", 1);
  BSON_APPEND_INT32(command.mutable_get(), "locks", 0);
  return command;
}

ServerStatusReading read_server_status(bson::DocumentView reply, std::int64_t arrived_ms) {
  ServerStatusReading r;
  r.timestamp_ms = arrived_ms;
  r.host = string_at(reply, "host").value_or("");
  r.version = string_at(reply, "version").value_or("");
  r.process = string_at(reply, "process").value_or("");
  r.uptime_secs = number_at(reply, "uptime");
  r.set_name = string_at(reply, "repl.setName");
  // Stays empty when the reply has no repl section, as on a standalone server: unknown is kept
  // apart from false.
  r.is_primary = bool_at(reply, "repl.isWritablePrimary");
  r.cache_max_bytes = number_at(reply, "wiredTiger.cache.maximum bytes configured");
  // A process id that is no whole number in the 64-bit range is not one.
  if (auto pid = number_at(reply, "pid")) r.pid = double_to_i64_exact(*pid);
  for (std::size_t i = 0; i < kStatusValueCount; ++i) {
    // An infinite or undefined figure is no measurement: it counts as not
    // reported, so no rate or gauge is made of it.
    const auto value = number_at(reply, kServerStatusPaths[i]);
    const bool usable = value && std::isfinite(*value);
    // The 0 lets the arithmetic go on but looks like a measured 0; only the flag beside it tells
    // the two apart.
    r.values[i] = usable ? *value : 0.0;
    r.reported[i] = usable;
  }
  return r;
}

Result<ServerStatusReading> metrics_server_status(mongo::Client& client, const Clock& clock) {
  bson::Document command = server_status_command();
  bson::Document reply = TRY(run_monitoring_command(client, "admin", command.get()));
  // The clock is read after the command has returned, so the stamp marks the arrival and not the
  // sending; the distance between two such stamps is what the rates divide by.
  return read_server_status(reply, clock.epoch_ms());
}

namespace {

// A figure that must not be negative or undefined: rates over a counter that
// fell and latencies over a latency total that fell read as 0.
double non_negative(double v) { return (std::isnan(v) || v < 0 || std::isinf(v)) ? 0.0 : v; }

}  // namespace

PerfSample compute_perf_sample(const ServerStatusReading& c, const ServerStatusReading& p) {
  const double elapsed = static_cast<double>(c.timestamp_ms - p.timestamp_ms) / 1000.0;
  // A pid missing on either side leaves the host to decide. With the same host, pids 4242 and 4300
  // are two processes, while 4242 and none count as one.
  const bool same_process = c.host == p.host && (!c.pid || !p.pid || *c.pid == *p.pid);
  auto rate = [&](StatusValue v) {
    // The condition guards the division, so two readings with one stamp do not divide by zero. A
    // counter going from 1000 to 1600 in 2 s gives 300; one falling from 1600 to 40 gives -780,
    // which non_negative turns into 0.
    return elapsed > 0 && same_process ? non_negative((c.value(v) - p.value(v)) / elapsed) : 0.0;
  };
  auto latency = [&](StatusValue total, StatusValue ops) {
    if (!same_process) return 0.0;
    const double d_ops = c.value(ops) - p.value(ops);
    if (!(d_ops > 0)) return 0.0;
    // The server's totals are microseconds, hence the last division: 50000 more over 20 operations
    // is 2500 each, or 2.5 ms.
    return non_negative((c.value(total) - p.value(total)) / d_ops / 1000.0);
  };
  using V = StatusValue;
  PerfSample s;
  s.t = static_cast<double>(c.timestamp_ms) / 1000.0;
  s.insert = rate(V::insert);
  s.query = rate(V::query);
  s.update = rate(V::update);
  s.remove = rate(V::remove);
  s.getmore = rate(V::getmore);
  s.command = rate(V::command);
  s.connections = c.value(V::connections);
  s.active_connections = c.value(V::active_connections);
  s.net_in = rate(V::bytes_in);
  s.net_out = rate(V::bytes_out);
  s.resident = c.value(V::resident);
  s.virtual_mb = c.value(V::virtual_mb);
  // Bytes to mebibytes, the unit the server already uses for mem.resident and mem.virtual:
  // 536870912 becomes 512.
  s.cache = c.value(V::cache_bytes) / 1048576.0;
  s.dirty = c.value(V::dirty_bytes) / 1048576.0;
  s.queued_readers = c.value(V::queued_readers);
  s.queued_writers = c.value(V::queued_writers);
  s.active_readers = c.value(V::active_readers);
  s.active_writers = c.value(V::active_writers);
  s.read_latency = latency(V::read_latency, V::read_ops);
  s.write_latency = latency(V::write_latency, V::write_ops);
  s.command_latency = latency(V::command_latency, V::command_ops);

  // A rate needs its counter in both readings, a gauge in the current one.
  auto in_both = [&](V v) {
    return c.reported[static_cast<std::size_t>(v)] && p.reported[static_cast<std::size_t>(v)];
  };
  auto in_current = [&](V v) { return c.reported[static_cast<std::size_t>(v)]; };
  // The keys have to be spelled as to_json writes them and stand in its order, since unreported is
  // filled by walking this table. A latency needs four flags: total and count, in both readings.
  const std::pair<std::string_view, bool> figures[] = {
      {"insert", in_both(V::insert)},
      {"query", in_both(V::query)},
      {"update", in_both(V::update)},
      {"delete", in_both(V::remove)},
      {"getmore", in_both(V::getmore)},
      {"command", in_both(V::command)},
      {"connections", in_current(V::connections)},
      {"activeConnections", in_current(V::active_connections)},
      {"netIn", in_both(V::bytes_in)},
      {"netOut", in_both(V::bytes_out)},
      {"resident", in_current(V::resident)},
      {"virtual", in_current(V::virtual_mb)},
      {"cache", in_current(V::cache_bytes)},
      {"dirty", in_current(V::dirty_bytes)},
      {"queuedReaders", in_current(V::queued_readers)},
      {"queuedWriters", in_current(V::queued_writers)},
      {"activeReaders", in_current(V::active_readers)},
      {"activeWriters", in_current(V::active_writers)},
      {"readLatency", in_both(V::read_latency) && in_both(V::read_ops)},
      {"writeLatency", in_both(V::write_latency) && in_both(V::write_ops)},
      {"commandLatency", in_both(V::command_latency) && in_both(V::command_ops)},
  };
  for (const auto& [key, reported] : figures) {
    // The keys are views of string literals, which outlive every sample; a key built at run time
    // would dangle.
    if (!reported) s.unreported.push_back(key);
  }
  return s;
}

}  // namespace mg::monitor
