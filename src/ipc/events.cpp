#include "ipc/events.hpp"

#include <array>

namespace mg::ipc {
namespace {

constexpr auto kNames = std::apply([](const auto&... row) { return std::array{row.name...}; }, kEvents);

}  // namespace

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

const ReplySpec<JobProgress>& reply_spec(std::type_identity<JobProgress>) {
  using namespace replies;
  using P = JobProgress;
  static const ReplySpec<P> spec{
      "JobProgress",
      {field("jobId", &P::job_id), field("processed", &P::processed),
       field("total", &P::total, "Expected units; null when the job does not know."), field("failed", &P::failed),
       field("waiting", &P::waiting, shape::nullable(shape::texts({"turn", "fence"})),
             "What the job waits for before it goes on; null while it works.")}};
  return spec;
}

JobProgress json_sample(std::type_identity<JobProgress>) { return {"job-1", 40, 120, 2, std::nullopt}; }

const ReplySpec<CaptureRestored>& reply_spec(std::type_identity<CaptureRestored>) {
  using namespace replies;
  using C = CaptureRestored;
  static const ReplySpec<C> spec{
      "CaptureRestored",
      {field("connId", &C::conn_id), field("server", &C::server, "The server as the capture knew it."),
       field("slowMs", &C::slow_ms), field("sampleRate", &C::sample_rate)}};
  return spec;
}

CaptureRestored json_sample(std::type_identity<CaptureRestored>) { return {"c1", "db1:27017", 100, 1}; }

const ReplySpec<CaptureLeft>& reply_spec(std::type_identity<CaptureLeft>) {
  using namespace replies;
  static const ReplySpec<CaptureLeft> spec{
      "CaptureLeft", {field("count", &CaptureLeft::count, "How many captures cut short are left.")}};
  return spec;
}

CaptureLeft json_sample(std::type_identity<CaptureLeft>) { return {1}; }

void to_json(mg::Json& out, const McpStatusChange& change) { out = change.status; }

}  // namespace mg::ipc
