#include "monitor/slow_threshold.hpp"

#include <bson/bson.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "mongo/operations.hpp"
#include "monitor/handlers.hpp"
#include "monitor/perf_monitor.hpp"
#include "monitor/quick_command.hpp"
#include "monitor/reply_reading.hpp"
#include "platform/env.hpp"

namespace mg::monitor {
namespace {

// How long a change waits for the driver to find a server it took for down.
constexpr std::chrono::milliseconds kSecondLook{1000};

}  // namespace

bson::Document profile_command(std::optional<std::int64_t> slow_ms) {
  bson::Document command;
  BSON_APPEND_INT32(command.mutable_get(), "profile", -1);
  if (slow_ms) BSON_APPEND_INT64(command.mutable_get(), "slowms", *slow_ms);
  return command;
}

std::optional<double> slowms_of_reply(bson::DocumentView reply) {
  auto value = number_at(reply, "slowms");
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<double> read_server_slowms(mongo::Client& client) {
  bson::Document command = profile_command(std::nullopt);
  auto reply = run_monitoring_command(client, "admin", command.get());
  if (!reply) return std::nullopt;
  return slowms_of_reply(*reply);
}

Result<std::optional<double>> set_slow_ms(state::AppState& state, std::string_view conn_id, std::int64_t slow_ms,
                                          const Clock& clock) {
  // The registry lock is held for the lookup only.
  std::shared_ptr<PerfMonitor> monitor = state.monitors.with([&](auto& monitors) -> std::shared_ptr<PerfMonitor> {
    auto it = monitors.find(std::string(conn_id));
    return it == monitors.end() ? nullptr : it->second;
  });
  if (monitor) {
    if (monitor->capture_active()) return fail("patterns.captureActive");
    monitor->set_slow_threshold(static_cast<double>(slow_ms));
  }
  std::shared_ptr<mongo::Client> client = TRY(state::client_by_conn_id(state, conn_id));
  bson::Document command = profile_command(slow_ms);
  // A server the monitor knows to be away fails this within the driver's
  // second look (a dropped connection alone does not), as it fails the
  // monitor's own readings, not after the whole server-selection timeout.
  bson::Document reply = TRY(run_monitoring_command(*client, "admin", command.get(), kSecondLook, clock));
  return slowms_of_reply(reply);
}

ipc::Answer<std::optional<double>> set_slow_ms_command(ipc::Invocation& in, const SlowMsArgs& args) {
  auto state = ARG(in.state<state::AppState>("state"));
  auto env = ARG(in.state<platform::Env>("env"));
  return set_slow_ms(*state, args.conn_id, args.slow_ms, *env->clock);
}

}  // namespace mg::monitor
