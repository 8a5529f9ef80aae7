/*
 * Writes one sampling cycle as the JSON payload of its event, and supplies the shape and a filled
 * sample of that payload. Both to_json overloads go through one template, so the copying and the
 * moving form have the same keys. The shape lists those keys separately, so a member added to one
 * must be added to the other.
 */
#include "monitor/perf_tick.hpp"

#include <utility>

#include "ipc/reply_spec.hpp"

namespace mg::monitor {
namespace {

// The members' JSON forms, each moved from `tick` when it is an rvalue.
template <class Tick>
void write_tick(mg::Json& out, Tick&& tick) {
  using ipc::replies::value_json;
  // True only for a non-const rvalue. For a const lvalue, Tick is deduced as `const PerfTick&` and
  // the copying branches are compiled instead.
  constexpr bool kMoves = !std::is_const_v<std::remove_reference_t<Tick>> && !std::is_lvalue_reference_v<Tick>;
  out = mg::Json::object();
  if constexpr (kMoves) {
    out["connId"] = std::move(tick.conn_id);
  } else {
    out["connId"] = tick.conn_id;
  }
  out["header"] = value_json(tick.header);
  out["sample"] = value_json(tick.sample);
  out["hot"] = value_json(tick.hot);
  const auto list = [](auto& written) {
    mg::Json items = mg::Json::array();
    for (auto& item : written) {
      if constexpr (kMoves) {
        items.push_back(mg::Json(std::move(item)));
      } else {
        items.push_back(mg::Json(item));
      }
    }
    return items;
  };
  out["ops"] = list(tick.ops);
  out["slow"] = list(tick.slow);
  out["error"] = value_json(tick.error);
}

}  // namespace

void to_json(mg::Json& out, const PerfTick& tick) { write_tick(out, tick); }
// A named rvalue reference is itself an lvalue, so without std::move here the copying form would
// be chosen.
void to_json(mg::Json& out, PerfTick&& tick) { write_tick(out, std::move(tick)); }

ipc::shape::RecordShape json_shape(std::type_identity<PerfTick>) {
  using namespace ipc::shape;
  using ipc::replies::type_of;
  return {"PerfTick",
          {member("connId", string()), member("header", type_of<decltype(PerfTick::header)>()),
           member("sample", type_of<decltype(PerfTick::sample)>()),
           member("hot", type_of<decltype(PerfTick::hot)>(), "Null until two top readings were taken."),
           member("ops", type_of<decltype(PerfTick::ops)>()), member("slow", type_of<decltype(PerfTick::slow)>()),
           member("error", type_of<decltype(PerfTick::error)>(), "Why this round's serverStatus failed.")}};
}

// Sets header and error together, which a real tick does not do, so that no key of the sample is
// null.
PerfTick json_sample(std::type_identity<PerfTick>) {
  PerfTick tick;
  tick.conn_id = "c1";
  tick.header = json_sample(std::type_identity<ServerStatusReading>{});
  tick.sample = json_sample(std::type_identity<PerfSample>{});
  tick.hot = std::vector<HotCollection>{json_sample(std::type_identity<HotCollection>{})};
  tick.ops.push_back(ipc::written(json_sample(std::type_identity<CurrentOp>{})));
  tick.slow.push_back(ipc::written(json_sample(std::type_identity<SlowOp>{})));
  tick.error = AppError("conn.notConnected").with_param("connId", "c1").with_detail("closed");
  return tick;
}

}  // namespace mg::monitor
