#include "ipc/events.hpp"

#include <array>

namespace mg::ipc {
namespace {

constexpr auto kNames = std::apply([](const auto&... row) { return std::array{row.name...}; }, kEvents);

}  // namespace

void to_json(mg::Json& out, const JobProgress& progress) {
  out = mg::Json::object();
  out["jobId"] = progress.job_id;
  out["processed"] = progress.processed;
  out["total"] = progress.total ? mg::Json(*progress.total) : mg::Json(nullptr);
  out["failed"] = progress.failed;
  out["waiting"] = progress.waiting ? mg::Json(*progress.waiting) : mg::Json(nullptr);
}

void to_json(mg::Json& out, const PerfTick& tick) {
  out = mg::Json::object();
  out["connId"] = tick.conn_id;
  out["header"] = tick.header;
  out["sample"] = tick.sample;
  out["hot"] = tick.hot;
  out["ops"] = tick.ops;
  out["slow"] = tick.slow;
  out["error"] = tick.error;
}

void to_json(mg::Json& out, PerfTick&& tick) {
  out = mg::Json::object();
  out["connId"] = std::move(tick.conn_id);
  out["header"] = std::move(tick.header);
  out["sample"] = std::move(tick.sample);
  out["hot"] = std::move(tick.hot);
  out["ops"] = std::move(tick.ops);
  out["slow"] = std::move(tick.slow);
  out["error"] = std::move(tick.error);
}

std::span<const std::string_view> declared_events() { return kNames; }

std::vector<std::optional<shape::Type>> declared_event_payloads() {
  return std::apply(
      []<class... P>(const EventRow<P>&...) {
        return std::vector<std::optional<shape::Type>>{[] -> std::optional<shape::Type> {
          if constexpr (shape::Described<P>) {
            return shape::of<P>();
          } else {
            return std::nullopt;
          }
        }()...};
      },
      kEvents);
}

shape::RecordShape json_shape(std::type_identity<JobProgress>) {
  using namespace shape;
  return {"JobProgress",
          {member("jobId", string()), member("processed", number()),
           member("total", nullable(number()), "Expected units; null when the job does not know."),
           member("failed", number()),
           member("waiting", nullable(texts({"turn", "fence"})),
                  "What the job waits for before it goes on; null while it works.")}};
}

JobProgress json_sample(std::type_identity<JobProgress>) { return {"job-1", 40, 120, 2, std::nullopt}; }

shape::RecordShape json_shape(std::type_identity<CaptureRestored>) {
  using namespace shape;
  return {"CaptureRestored",
          {member("connId", string()), member("server", string(), "The server as the capture knew it."),
           member("slowMs", number()), member("sampleRate", number())}};
}

CaptureRestored json_sample(std::type_identity<CaptureRestored>) { return {"c1", "db1:27017", 100, 1}; }

shape::RecordShape json_shape(std::type_identity<CaptureLeft>) {
  using namespace shape;
  return {"CaptureLeft", {member("count", number(), "How many captures cut short are left.")}};
}

CaptureLeft json_sample(std::type_identity<CaptureLeft>) { return {1}; }

void to_json(mg::Json& out, const CaptureLeft& left) {
  out = mg::Json::object();
  out["count"] = left.count;
}

void to_json(mg::Json& out, const ApprovalRequest& request) {
  out = mg::Json::object();
  out["requestId"] = request.request_id;
  out["item"] = request.item;
  if (!request.call.is_null()) out["call"] = request.call;
}

void to_json(mg::Json& out, const McpStatusChange& change) { out = change.status; }

void to_json(mg::Json& out, const AgentActivity& activity) {
  out = mg::Json::object();
  out["item"] = activity.item;
}

void to_json(mg::Json& out, const CaptureRestored& restored) {
  out = mg::Json::object();
  out["connId"] = restored.conn_id;
  out["server"] = restored.server;
  out["slowMs"] = restored.slow_ms;
  out["sampleRate"] = restored.sample_rate;
}

}  // namespace mg::ipc
