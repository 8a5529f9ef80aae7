#pragma once
// The payload of "perf-tick": one sampling cycle of a monitored connection,
// as the sampler (monitor/sampler.hpp) sends it.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "ipc/events.hpp"
#include "ipc/shape.hpp"
#include "ipc/written.hpp"
#include "monitor/current_ops.hpp"
#include "monitor/hot_collections.hpp"
#include "monitor/server_status.hpp"
#include "monitor/slow_log_record.hpp"

namespace mg::monitor {

struct PerfTick {
  std::string conn_id;
  // The reading's identity part ("PerfHeader"); none when serverStatus
  // failed.
  std::optional<ServerStatusReading> header;
  // None until two readings were taken, and when serverStatus failed.
  std::optional<PerfSample> sample;
  // None until two top readings were taken.
  std::optional<std::vector<HotCollection>> hot;
  // Written where they are read, once: the tick only passes them on.
  std::vector<ipc::Written<CurrentOp>> ops;
  std::vector<ipc::Written<SlowOp>> slow;
  // Why this cycle's serverStatus failed.
  std::optional<AppError> error;
};

constexpr std::string_view event_name(std::type_identity<PerfTick>) { return "perf-tick"; }
// {"connId", "header", "sample", "hot", "ops", "slow", "error"}, each
// written, null where none. Its writer is kept by hand: the second form
// moves the written operations into the event, so a tick is emitted
// without a copy of their text. The harness holds it to json_shape.
void to_json(mg::Json& out, const PerfTick& tick);
void to_json(mg::Json& out, PerfTick&& tick);
ipc::shape::RecordShape json_shape(std::type_identity<PerfTick>);
PerfTick json_sample(std::type_identity<PerfTick>);

}  // namespace mg::monitor
