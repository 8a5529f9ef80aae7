#pragma once
// Creating one index (same keys, same name) on one collection name in
// several databases, possibly on several open connections. Targets are
// handled one after another; a failing target does not stop the others.
//
// Blocking: waits for each server in turn on the calling thread.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_fwd.hpp"

#include "core/error.hpp"
#include "ipc/reply_spec.hpp"
#include "state/app_state.hpp"

namespace mg::analysis {

struct IndexTarget {
  std::string conn_id;
  std::string db;
};

struct IndexTargetResult {
  std::string conn_id;
  std::string db;
  bool ok = false;
  std::optional<AppError> error;
};

// {"connId", "db", "ok", "error"}.
const ipc::ReplySpec<IndexTargetResult>& reply_spec(std::type_identity<IndexTargetResult>);
IndexTargetResult json_sample(std::type_identity<IndexTargetResult>);
using ipc::replies::to_json;

// One result per target, in order. Fails only when `keys` does not parse
// as a shell-syntax object ("parse.*"); then no target is touched.
Result<std::vector<IndexTargetResult>> create_index_many(const state::AppState& state,
                                                         const std::vector<IndexTarget>& targets, std::string_view coll,
                                                         std::string_view keys, std::string_view name);

}  // namespace mg::analysis
