#include "analysis/explain_summary.hpp"

#include <bson/bson.h>

#include <vector>

#include "bson/elements.hpp"
#include "monitor/reply_reading.hpp"

namespace mg::analysis {
namespace {

using bson::DocumentView;

// The member `key` when it is a document (empty or not).
std::optional<DocumentView> sub_document(DocumentView doc, std::string_view key) {
  auto it = bson::find(doc, key);
  if (!it || bson_iter_type(&*it) != BSON_TYPE_DOCUMENT) return std::nullopt;
  return bson::child_of(*it);
}

// The first element of the non-empty array `key` when it is a document.
std::optional<DocumentView> first_document_of_array(DocumentView doc, std::string_view key) {
  auto it = bson::find(doc, key);
  if (!it || bson_iter_type(&*it) != BSON_TYPE_ARRAY) return std::nullopt;
  for (const bson_iter_t& element : bson::elements(*bson::child_of(*it))) {
    if (bson_iter_type(&element) != BSON_TYPE_DOCUMENT) return std::nullopt;
    return bson::child_of(element);
  }
  return std::nullopt;
}

std::optional<DocumentView> planner_section(DocumentView reply) {
  if (auto planner = sub_document(reply, "queryPlanner")) return planner;
  // An aggregation's explain nests the planner in its first stage's $cursor.
  if (auto first_stage = first_document_of_array(reply, "stages")) {
    if (auto cursor = sub_document(*first_stage, "$cursor")) return sub_document(*cursor, "queryPlanner");
  }
  return std::nullopt;
}

}  // namespace

bool explain_reply_readable(bson::DocumentView reply) { return monitor::nested_within_json_limit(reply); }

void collect_plan_stages(bson::DocumentView root, ExplainSummary& summary) {
  // Walked with a list of nodes still to visit, so that no depth of plan
  // can exhaust the stack: a node, then its single input, then its inputs
  // in order.
  std::vector<DocumentView> pending{root};
  std::vector<DocumentView> children;
  while (!pending.empty()) {
    const DocumentView node = pending.back();
    pending.pop_back();
    if (auto stage = monitor::string_at(node, "stage")) summary.stages.push_back(std::move(*stage));
    if (!summary.index_name) {
      if (auto name = monitor::string_at(node, "indexName")) {
        summary.index_name = std::move(name);
        if (auto pattern = sub_document(node, "keyPattern")) summary.key_pattern = bson::Document::copy_of(*pattern);
      }
    }
    children.clear();
    if (auto input = sub_document(node, "inputStage")) children.push_back(*input);
    if (auto inputs = bson::find(node, "inputStages"); inputs && bson_iter_type(&*inputs) == BSON_TYPE_ARRAY) {
      for (const bson_iter_t& element : bson::elements(*bson::child_of(*inputs))) {
        if (bson_iter_type(&element) == BSON_TYPE_DOCUMENT) children.push_back(*bson::child_of(element));
      }
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
}

ExplainSummary summarize_explain(bson::DocumentView reply) {
  ExplainSummary summary;
  auto planner = planner_section(reply);
  if (!planner) return summary;
  if (auto rejected = bson::find(*planner, "rejectedPlans");
      rejected && bson_iter_type(&*rejected) == BSON_TYPE_ARRAY) {
    for ([[maybe_unused]] const bson_iter_t& element : bson::elements(*bson::child_of(*rejected))) {
      ++summary.rejected_plans;
    }
  }
  DocumentView plan = sub_document(*planner, "winningPlan").value_or(DocumentView());
  // Behind a router only the first shard's plan is read; the router's own
  // stage is not listed.
  if (auto shard = first_document_of_array(plan, "shards")) {
    plan = sub_document(*shard, "winningPlan").value_or(DocumentView());
  }
  // A plan with a slot-based part keeps its classic description here.
  if (auto classic = sub_document(plan, "queryPlan")) plan = *classic;
  collect_plan_stages(plan, summary);
  return summary;
}

}  // namespace mg::analysis
