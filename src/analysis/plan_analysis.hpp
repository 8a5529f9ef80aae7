#pragma once
// The judgement of the query analysis: findings, an index suggestion and a
// verdict for one command, from its logged statistics, its explain reply
// and the collection's indexes.
//
// The rules are heuristics with fixed thresholds (examined/returned above
// 10, a skip of 1000 or more, 1000 or more results without a limit).
// Findings carry message keys of the "an." domain; the interface builds the
// sentences. Pure; safe on any thread; never fails.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"

#include "analysis/command_shape.hpp"
#include "analysis/index_suggestion.hpp"
#include "bson/document.hpp"
#include "ipc/reply_spec.hpp"

namespace mg::analysis {

struct Finding {
  std::string code;      // "an.*"
  std::string severity;  // "good", "info", "warn" or "bad"
  // Kept in ascending byte order of the names.
  std::map<std::string, std::string> params;

  Finding(std::string code_in, std::string severity_in) : code(std::move(code_in)), severity(std::move(severity_in)) {}
  // Each returns the finding with the parameter set, replacing an earlier one.
  Finding&& with_text(std::string_view name, std::string_view text) &&;
  Finding&& with_count(std::string_view name, std::uint64_t count) &&;
  Finding&& with_integer(std::string_view name, std::int64_t value) &&;
};

// {"code", "severity", "params"}.
const ipc::ReplySpec<Finding>& reply_spec(std::type_identity<Finding>);
Finding json_sample(std::type_identity<Finding>);
using ipc::replies::to_json;

struct LoggedStats {
  std::optional<double> docs_examined;
  std::optional<double> keys_examined;
  std::optional<double> nreturned;
  std::optional<std::string> plan_summary;
  bool has_sort_stage = false;
  // When the run was logged (ISO-8601 with a zone); empty when unknown.
  std::string logged_at;
};

// An existing index: its name (empty when the description has none) and key
// pattern, in the server's listing order.
struct IndexKeys {
  std::string name;
  bson::Document keys;
  // Since when the server keeps the index's statistics (epoch ms): its
  // creation, or the server's start when that came later; none when unknown.
  std::optional<std::int64_t> since_ms;
};

struct PlanFindings {
  std::vector<Finding> findings;
  std::optional<IndexSuggestion> suggestion;
  // "bad", "warn" or "good"; "unknown" when there was neither a plan nor a
  // logged figure to judge by and nothing was found wrong.
  std::string verdict;
};

PlanFindings analyze_plan(const NormalizedCommand& command, const LoggedStats& stats,
                          std::optional<bson::DocumentView> explain_reply, const std::vector<IndexKeys>& indexes);

// "bad" when any finding is bad, else "warn" when any warns, else "good".
std::string verdict_of(const std::vector<Finding>& findings);

}  // namespace mg::analysis
